// Foundation figures, each beside its standard-library peer:
//   mutex uncontended, mutex contended by two threads, object pool against new/delete,
//   name interning and lookup against std::unordered_set<std::string>.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/ObjectPool.h"
#include "foundation/XMutex.h"
#include "foundation/XName.h"
#include "foundation/XPageSource.h"

namespace {

template <typename Mutex>
void uncontendedLockUnlock(benchmark::State &state) {
    // The mutex is local to one thread, so no lock call ever waits and the figure is the bare
    // lock/unlock cost.
    Mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        // The memory clobber stops the compiler from merging or dropping the empty critical
        // section.
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK_TEMPLATE(uncontendedLockUnlock, XMutex)->Name("Mutex/uncontended/XMutex");
BENCHMARK_TEMPLATE(uncontendedLockUnlock, std::mutex)->Name("Mutex/uncontended/std::mutex");

template <typename Mutex>
void contendedCounter(benchmark::State &state) {
    // Static so that both threads started by Threads(2) share one mutex and one counter; a local
    // would give each thread its own and there would be no contention. The counter is never reset
    // between runs; it only gives the lock something to guard.
    static Mutex mutex;
    static int64_t counter = 0;
    for (auto _ : state) {
        mutex.lock();
        benchmark::DoNotOptimize(++counter);
        mutex.unlock();
    }
}
BENCHMARK_TEMPLATE(contendedCounter, XMutex)
    ->Name("Mutex/contended/XMutex")
    ->Threads(2)
    ->UseRealTime();
BENCHMARK_TEMPLATE(contendedCounter, std::mutex)
    ->Name("Mutex/contended/std::mutex")
    ->Threads(2)
    ->UseRealTime();

struct Record {
    char bytes[96];  // about the size of a track record
};
constexpr int kBatch = 256;

// A batch of allocations then their release, as a playlist's records come and go.
void poolAllocateRelease(benchmark::State &state) {
    // The pool is built outside the timed loop, so only allocate and release are measured.
    ObjectPool pool(sizeof(Record), 1024);
    void *slots[kBatch];
    for (auto _ : state) {
        // All 256 slots are taken before any is released, so a full batch is live at once rather
        // than one slot reused over and over.
        for (void *&slot : slots) {
            slot = pool.allocate();
            benchmark::DoNotOptimize(slot);
        }
        for (void *slot : slots) {
            pool.release(slot);
        }
    }
    // One item is one allocate plus its release.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(poolAllocateRelease)->Name("Pool/allocate+release/ObjectPool");

void newDelete(benchmark::State &state) {
    Record *records[kBatch];
    for (auto _ : state) {
        for (Record *&record : records) {
            record = new Record;
            benchmark::DoNotOptimize(record);
        }
        for (Record *record : records) {
            delete record;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(newDelete)->Name("Pool/allocate+release/new+delete");

constexpr int kNames = 100000;

const std::vector<std::string> &names() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int i = 0; i < kNames; ++i) {
            // The multiplier spreads the numbers apart, e.g. i = 2 gives "channel-15838". The list
            // is built once, outside every timed loop.
            all.push_back("channel-" + std::to_string(i * 7919));
        }
        return all;
    }();
    return texts;
}

void internAndLookUp(benchmark::State &state) {
    for (auto _ : state) {
        // A new page source and pool in each iteration means every pass interns into an empty
        // pool, and their construction and teardown count toward the timed cost.
        XPageSource pages;
        XNamePool pool(pages);
        for (const std::string &text : names()) {
            benchmark::DoNotOptimize(pool.intern(text.data(), text.size()));
        }
        for (const std::string &text : names()) {
            benchmark::DoNotOptimize(pool.find(text.data(), text.size()));
        }
    }
    // kNames items per iteration, so one item is one intern plus one find of the same name.
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(internAndLookUp)->Name("Names/intern+find 100k/XNamePool")->Unit(benchmark::kMillisecond);

void unorderedSetInsertAndFind(benchmark::State &state) {
    for (auto _ : state) {
        // A fresh set each iteration, matching the fresh pool above.
        std::unordered_set<std::string> set;
        for (const std::string &text : names()) {
            benchmark::DoNotOptimize(set.insert(text));
        }
        for (const std::string &text : names()) {
            benchmark::DoNotOptimize(set.find(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(unorderedSetInsertAndFind)
    ->Name("Names/intern+find 100k/std::unordered_set")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
