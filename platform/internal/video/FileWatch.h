// A movie file watched for a new version, after it stopped playing because it changed, or
// failed to load while it was still being written. Internal to the movie player.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

// What identifies a file's contents well enough to tell that it was written over: its
// device and inode, size and time of last change. A file that cannot be read has size -1.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    static FileStamp of(const std::string& path);
    bool operator==(const FileStamp& o) const;
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// One stat of the file now and then, on a thread shared by every watch (never the loop
// thread). The watch is settled once the file differs from what failed and has stayed the
// same for a second: a copy that is still being written keeps changing.
class FileWatch {
public:
    static constexpr std::chrono::milliseconds kSettling{1000};

    // Watches `path`, whose contents were `failed` when they last failed to play. The
    // watch ends when the last holder lets go.
    static std::shared_ptr<FileWatch> start(const std::string& path, const FileStamp& failed);

    // The file has a new version, and has stayed the same for the settling time.
    bool settled() const { return settledFlag.load(std::memory_order_acquire); }

private:
    friend struct FileWatches;
    FileWatch(std::string path, const FileStamp& failed) : path(std::move(path)), failed(failed) {}
    // On the watching thread.
    void look(std::chrono::steady_clock::time_point now);

    const std::string path;
    const FileStamp failed;
    FileStamp last;                                   // as last seen
    std::chrono::steady_clock::time_point lastChange; // when it was last seen to change
    std::atomic<bool> settledFlag{false};
};
