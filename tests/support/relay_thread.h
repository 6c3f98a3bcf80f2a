// The thread of a test relay and the pipe that stops it: the relay's loop
// polls stop_fd() beside its sockets, and stop() (the owner's destructor
// calls it first, while the members the loop reads still stand) ends the
// loop and joins it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace wire {

class RelayThread {
public:
    RelayThread() = default;
    ~RelayThread() { stop(); }
    RelayThread(const RelayThread&) = delete;
    RelayThread& operator=(const RelayThread&) = delete;

    template <class Loop>
    void start(Loop loop) {
        if (pipe2(pipe_, O_CLOEXEC) != 0) return;
        thread_ = std::thread(std::move(loop));
    }
    void stop() {
        if (thread_.joinable()) {
            const char stop = 1;
            (void)!write(pipe_[1], &stop, 1);
            thread_.join();
        }
        for (int& fd : pipe_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    int stop_fd() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace wire
