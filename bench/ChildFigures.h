// Figures measured in a forked child process and handed back to the parent through a pipe,
// for benchmarks whose measurement must start afresh or must not weigh on the parent.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>

// Forks; the child fills a Figures with measure(), writes it to the parent and passes its
// exit status to end() (which must not return). True when the child's figures arrived.
template <typename Figures, typename Measure, typename End>
bool figuresFromChild(Figures& figures, Measure measure, End end) {
    static_assert(std::is_trivially_copyable_v<Figures>, "figures cross the pipe as bytes");
    int channel[2];
    if (pipe(channel) != 0) return false;
    std::fflush(nullptr);  // or the child writes the parent's buffered lines a second time
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Figures found = measure();
        const ssize_t written = write(channel[1], &found, sizeof found);
        close(channel[1]);
        end(written == ssize_t(sizeof found) ? 0 : 1);
    }
    close(channel[1]);
    const bool reported = child > 0 && read(channel[0], &figures, sizeof figures) == ssize_t(sizeof figures);
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return reported;
}
