// Runs the command executable under one of its names as a user would: stdin
// closed, a clean environment with TULVM_ROOT pointing at a temporary install
// root, stdout and stderr captured, the run bounded in time (killed after the
// deadline). Used by the command-line tests of the front end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_env.h"
#include "tests/support/files.h"

struct runres {
    int status = -1;  // exit status 0..255; -1 when killed or not started
    std::string out;
    std::string err;
};

// path: the file to execute; arg0: argv[0] as the program sees it; uid: run
// as that user and group id (a privileged test only), -1 as the test's own.
inline runres ppevt_runas(const std::string& path, const std::string& arg0,
                          const std::vector<std::string>& args, const std::string& root,
                          const std::map<std::string, std::string>& env = {},
                          int timeout_ms = 10000, int uid = -1) {
    runres r;
    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) != 0) return r;
    if (pipe2(pe, O_CLOEXEC) != 0) {
        close(po[0]);
        close(po[1]);
        return r;
    }
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "TULVM_ROOT=" + root};
    child_keepenv(&envs);
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(arg0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        close(0);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
            _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(po[1]);
    close(pe[1]);
    if (pid < 0) {
        close(po[0]);
        close(pe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_n = 2;
    bool killed = false;
    while (open_n > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_n--;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!killed && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

inline std::string ppevt_bin(const std::string& name) {
    return std::string(TULV_BIN_DIR) + "/" + name;
}

inline runres ppevt_run_cmd(const std::string& name, const std::vector<std::string>& args,
                            const std::string& root,
                            const std::map<std::string, std::string>& env = {}) {
    return ppevt_runas(ppevt_bin(name), name, args, root, env);
}

// Contents of the command log under root (the one tulvc_*_log.txt file in
// <root>/TULVM/log, or <root>/TULVM/log<inst> for an instance number inst of 0
// or more), "" when there is none; its path in *path.
inline std::string ppevt_cmdlog(const std::string& root, std::string* path = nullptr,
                                int inst = -1) {
    std::string dir = root + "/TULVM/log" + (inst >= 0 ? std::to_string(inst) : "");
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("tulvc_", 0) == 0 && n.size() > 12 &&
            n.compare(n.size() - 8, 8, "_log.txt") == 0)
            found = dir + "/" + n;
    }
    closedir(d);
    if (found.empty()) return "";
    if (path) *path = found;
    return files_slurp(found);
}
