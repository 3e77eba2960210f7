// Running independent work items on several threads. Each thread takes the
// next item number from a shared counter and keeps one scratch record for
// all the items it runs, so results depend only on the item, not on which
// thread ran it.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kit {

// 0 means every processor.
inline int parallel_threads(int requested)
{
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

template <typename Scratch, typename Work> void parallel_for(int count, int threads, Work work)
{
    std::atomic<int> next{0};
    auto worker = [&] {
        Scratch scratch{};
        for (int i; (i = next.fetch_add(1)) < count;)
            work(i, scratch);
    };
    threads = std::min(parallel_threads(threads), std::max(count, 1));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++)
        pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool)
        t.join();
}

} // namespace kit
