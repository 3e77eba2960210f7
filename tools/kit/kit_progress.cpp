// Drawing the progress line: a carriage return and an erase-line sequence
// before each drawing, so every drawing replaces the one before.
#include "kit/kit_progress.h"

#include <unistd.h>

namespace kit {

namespace {

constexpr int kBarWidth = 30;

} // namespace

Progress::Progress(std::FILE *out) : out_(out && isatty(fileno(out)) ? out : nullptr) {}

void Progress::phase(const char *name)
{
    if (!out_)
        return;
    std::lock_guard<std::mutex> lock(draw_);
    name_ = name;
    total_ = 0;
    std::fprintf(out_, "\r\033[K%s ...", name);
    std::fflush(out_);
    drawn_ = true;
}

void Progress::begin(const char *name, long total)
{
    if (!out_)
        return;
    {
        std::lock_guard<std::mutex> lock(draw_);
        name_ = name;
        total_ = total > 0 ? total : 1;
        done_ = 0;
        shown_ = -1;
    }
    step(0);
}

void Progress::step(long steps)
{
    if (!out_)
        return;
    const long done = done_.fetch_add(steps) + steps;
    const int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
    // Only a new percentage is drawn, by whichever thread gets there; the
    // others go on with their work. The end is always drawn.
    if (percent == shown_.load(std::memory_order_relaxed))
        return;
    std::unique_lock<std::mutex> lock(draw_, std::defer_lock);
    if (percent == 100)
        lock.lock();
    else if (!lock.try_lock())
        return;
    if (percent > shown_)
        draw(percent);
}

void Progress::draw(int percent)
{
    shown_ = percent;
    char bar[kBarWidth + 1];
    const int full = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; i++)
        bar[i] = i < full ? '#' : '.';
    bar[kBarWidth] = 0;
    std::fprintf(out_, "\r\033[K%-10s [%s] %3d %%", name_, bar, percent);
    std::fflush(out_);
    drawn_ = true;
}

void Progress::clear()
{
    if (!out_)
        return;
    std::lock_guard<std::mutex> lock(draw_);
    if (drawn_)
        std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

} // namespace kit
