// Movie files watched for a new version, one stat each now and then, on a thread of their own.
#include "video/FileWatch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <time.h>
#include <vector>

FileStamp FileStamp::of(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

// Every watch, and the thread that looks at them while there are any. Never destroyed: the
// thread may still look after main() has returned.
struct FileWatches {
    static constexpr std::chrono::milliseconds kEvery{250};

    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::weak_ptr<FileWatch>> watches;
    bool running = false;

    static FileWatches& get() {
        static FileWatches* all = new FileWatches;
        return *all;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            watches.erase(std::remove_if(watches.begin(), watches.end(), [](const auto& w) { return w.expired(); }),
                          watches.end());
            if (watches.empty()) {
                added.wait(lock);
                continue;
            }
            std::vector<std::shared_ptr<FileWatch>> live;
            for (const auto& w : watches)
                if (auto watch = w.lock()) live.push_back(std::move(watch));
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            for (const auto& watch : live) watch->look(now);
            live.clear();  // the last holder may be this thread: the watch goes here
            lock.lock();
            added.wait_for(lock, kEvery);
        }
    }
};

std::shared_ptr<FileWatch> FileWatch::start(const std::string& path, const FileStamp& failed) {
    std::shared_ptr<FileWatch> watch(new FileWatch(path, failed));
    watch->last = failed;
    watch->lastChange = std::chrono::steady_clock::now();
    FileWatches& all = FileWatches::get();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.watches.push_back(watch);
    if (!all.running) {
        try {
            std::thread([&all] { all.run(); }).detach();
            all.running = true;
        } catch (const std::system_error&) {
            // No thread to be had: the file is not watched, and a later watch tries again.
        }
    }
    all.added.notify_one();
    return watch;
}

void FileWatch::look(std::chrono::steady_clock::time_point now) {
    if (settled()) return;
    const FileStamp stamp = FileStamp::of(path);
    if (stamp != last) {
        last = stamp;
        lastChange = now;
    }
    if (stamp.size <= 0 || stamp == failed) return;
    // Unchanged for the settling time: seen so, or written that long ago by the file's own
    // clock, as a copy that ended before this watch began was.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const auto sinceWritten = std::chrono::seconds(real.tv_sec - stamp.modified.tv_sec) +
                              std::chrono::nanoseconds(real.tv_nsec - stamp.modified.tv_nsec);
    if (now - lastChange >= kSettling || sinceWritten >= kSettling) settledFlag.store(true, std::memory_order_release);
}
