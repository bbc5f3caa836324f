// Checks for the resources a movie needs, made when a load starts or has failed.
#include "video/ResourceCheck.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A pipeline's bus and clock polls, its file and a sound connection, with room to spare.
constexpr int kDescriptorsPerMovie = 16;
// Room for a decoder's library and a few frames: less than this and a load cannot succeed.
constexpr size_t kMemoryPerMovie = 64u << 20;

gpointer nothing(gpointer) { return nullptr; }

}  // namespace

std::string descriptorShortage() {
    int held[kDescriptorsPerMovie];
    int opened = 0;
    int error = 0;
    while (opened < kDescriptorsPerMovie) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        held[opened++] = fd;
    }
    for (int i = 0; i < opened; ++i) close(held[i]);
    if (opened == kDescriptorsPerMovie) return "";
    return std::string("too few file descriptors left (") + std::strerror(error) + ")";
}

std::string resourceShortage() {
    GError* error = nullptr;
    if (GThread* thread = g_thread_try_new("resource-check", nothing, nullptr, &error)) {
        g_thread_join(thread);
    } else {
        std::string why = std::string("cannot start a thread (") + (error ? error->message : "unknown error") + ")";
        if (error) g_error_free(error);
        return why;
    }
    void* room = mmap(nullptr, kMemoryPerMovie, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return "out of memory";
    munmap(room, kMemoryPerMovie);
    return "";
}
