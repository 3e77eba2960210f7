// The contract's byte layout: the headers assert every offset and size for
// the build's ABI; this test checks that C and C++ hosts agree with each
// other, and that the ABI switch matches the real pointer size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "layout_table.h"

#define OFFSET_ROW(type, field) {#type "." #field, offsetof(type, field)},
#define SIZE_ROW(type) {"sizeof " #type, sizeof(type)},

namespace {

const LayoutRow layout_from_cpp[] = {
    VENDRIL_LAYOUT_ROWS(OFFSET_ROW)
    VENDRIL_LAYOUT_RECORDS(SIZE_ROW)
};

TEST(ContractLayout, AbiSwitchMatchesPointerSize)
{
    EXPECT_EQ(VENDRIL_ILP32 != 0, sizeof(void *) == 4);
    EXPECT_EQ(sizeof(int), 4u);
    EXPECT_EQ(sizeof(float), 4u);
}

TEST(ContractLayout, CAndCppAgreeOnEveryField)
{
    ASSERT_EQ(layout_from_c_count, std::size(layout_from_cpp));
    for (size_t i = 0; i < layout_from_c_count; ++i) {
        EXPECT_STREQ(layout_from_c[i].name, layout_from_cpp[i].name);
        EXPECT_EQ(layout_from_c[i].value, layout_from_cpp[i].value) << layout_from_cpp[i].name;
    }
}

} // namespace
