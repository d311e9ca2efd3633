// Runs a test body as an ordinary user, so that file permissions bind even
// when the tests run as root.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

constexpr uid_t NobodyId = 65534;

// Not root: runs body here. Root: runs body in a child process that gives
// folder (the body's place to work) to nobody and becomes nobody; the child's
// failures are printed as they happen and fail the test through its exit status.
inline void RunAsOrdinaryUser(const std::string& folder, const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    std::fflush(nullptr); // nothing buffered is printed twice
    const pid_t child = fork();
    ASSERT_NE(child, -1) << std::strerror(errno);
    if (child == 0) {
        if (chown(folder.c_str(), NobodyId, NobodyId) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(NobodyId) != 0 || setuid(NobodyId) != 0)
            ADD_FAILURE() << "cannot become user " << NobodyId << ": " << std::strerror(errno);
        else if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
            ADD_FAILURE() << folder << " is out of reach of user " << NobodyId;
        else {
            try {
                body();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "exception: " << e.what();
            } catch (...) {
                ADD_FAILURE() << "unknown exception";
            }
        }
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << std::strerror(errno);
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(succeeded) << "the body run as user " << NobodyId << " failed (wait status "
                           << status << ")";
}
