// Collects what is written to standard error while it lives, for tests of
// messages that go there instead of through the host.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        saved_ = dup(2);
        file_ = tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { Finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Puts standard error back and returns what was written; later calls
    // return the same text.
    std::string Finish()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            const long size = ftell(file_);
            rewind(file_);
            text_.resize(size > 0 ? static_cast<size_t>(size) : 0);
            text_.resize(fread(text_.data(), 1, text_.size(), file_));
            fclose(file_);
        }
        return text_;
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
    std::string text_;
};
