// Helpers of the content tool's tests: the checker run on bytes in memory
// and its findings as one text for failure messages.
#pragma once

#include <string>
#include <string_view>

#include "kit/kit_check.h"

// Every problem the checker reported, one a line.
inline std::string joined(const kit::Report &rep)
{
    std::string all;
    for (const std::string &p : rep.problems)
        all += p + "\n";
    return all;
}

// The checker's report on data as if it were the file at path (the name
// picks the kind of file).
inline kit::Report check(std::string_view path, kit::ByteView data)
{
    kit::Report rep;
    kit::check_bytes(path, data, rep);
    return rep;
}
