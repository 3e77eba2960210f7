// The word arrays a child process is started with: this process's
// environment with some variables set, and the NULL-terminated pointer
// arrays that posix_spawn takes over words that outlive them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

// The environment of this process with `extra` set ("NAME=VALUE" each).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string> &extra)
{
    std::vector<std::string> words;
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [name](const std::string &set) {
            return std::string_view(set).substr(0, set.find('=')) == name;
        });
        if (!replaced)
            words.emplace_back(text);
    }
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

inline std::vector<char *> WordPointers(std::vector<std::string> &words)
{
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}
