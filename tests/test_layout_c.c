/* The contract records as a C compiler lays them out; compiling this file
 * also runs the headers' layout assertions under C, the file formats'
 * included. */
#include "layout_table.h"

#include <vendril/alias_file.h>
#include <vendril/sprite_file.h>
#include <vendril/world_file.h>

#define OFFSET_ROW(type, field) {#type "." #field, offsetof(type, field)},
#define SIZE_ROW(type) {"sizeof " #type, sizeof(type)},

const struct LayoutRow layout_from_c[] = {
    VENDRIL_LAYOUT_ROWS(OFFSET_ROW)
    VENDRIL_LAYOUT_RECORDS(SIZE_ROW)
};
const size_t layout_from_c_count = sizeof layout_from_c / sizeof layout_from_c[0];
