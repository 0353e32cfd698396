// Runs the win32_child helper as a second process with a pipe to its stdin and from its stdout.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        const char* bin = std::getenv("MIVO_BIN");
        std::string exe = std::string(bin ? bin : ".") + "/win32_child";
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child() {
        CloseStdin();
        Wait();
        if (fromChild_ >= 0) close(fromChild_);
    }
    bool Started() const { return pid_ > 0; }
    // One line the child printed (without the newline); empty at end of output.
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(fromChild_, &c, 1) == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }
    void WriteLine(const std::string& text) {
        std::string t = text + "\n";
        if (write(toChild_, t.data(), t.size()) < 0) return;
    }
    void CloseStdin() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }
    // Exit status of the child, -1 when it did not exit normally.
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    int status_ = -1;
};
