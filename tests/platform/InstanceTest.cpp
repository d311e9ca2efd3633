/*
 * Tests the pieces that keep a program to a single instance. The lock file tells a second start
 * that one is already running, and a Unix socket lets that second start hand a message to the
 * first. Termination signals are reported through a descriptor that becomes readable when one
 * arrives. RuntimeScope points XDG_RUNTIME_DIR at a fresh temporary folder, so lock and socket
 * files land there. Several tests plant links, another user's files, stale sockets or malformed
 * messages, and check that the code neither follows, takes nor talks to them.
 */
#include "platform/HandOverChannel.h"
#include "platform/InstanceLock.h"
#include "platform/TerminationSignals.h"

#include "support/Environment.h"
#include "support/Files.h"
#include "support/OrdinaryUser.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Points the runtime folder into a private temporary folder.
class RuntimeScope {
public:
    const TTempFolder& Folder() const { return FTmp; }

private:
    TTempFolder FTmp;
    // Declared after FTmp, so the folder exists before the variable points at it, and the variable
    // is restored before the folder goes away.
    TEnvironmentScope FRuntime{"XDG_RUNTIME_DIR", FTmp.Path()};
};

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most five seconds, so a missing peer fails the test rather than hanging it.
    return poll(&p, 1, 5000) == 1;
}

TEST(InstanceLock, SecondHolderSeesTheFirst) {
    RuntimeScope rt;
    {
        TInstanceLock first("volnix");
        EXPECT_FALSE(first.AnotherInstanceRuns());
        // A second lock of the same name sees the first; a different name is independent.
        EXPECT_TRUE(TInstanceLock("volnix").AnotherInstanceRuns());
        EXPECT_FALSE(TInstanceLock("volnix-copy").AnotherInstanceRuns());
    }
    // Once the first lock's scope has ended, the name is free and a new lock holds it.
    TInstanceLock again("volnix");
    EXPECT_FALSE(again.AnotherInstanceRuns());
    EXPECT_TRUE(again.Held());
}

// Holds an exclusive flock on a file of its own, as another program would.
class TForeignHolder {
public:
    explicit TForeignHolder(const std::string& path)
        : FHandle(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        EXPECT_GE(FHandle, 0) << path;
        // LOCK_NB makes the call fail at once instead of waiting if the file is already locked.
        EXPECT_EQ(flock(FHandle, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~TForeignHolder() { close(FHandle); }

private:
    int FHandle;
};

TEST(InstanceLock, PlantedLinkIsNeverFollowed) {
    RuntimeScope rt;
    // Followed, the link would reach a file that is locked and written to by
    // somebody else: a lock taken there would be theirs to hold or break.
    const std::string target = rt.Folder() / "target";
    WriteFile(target, "somebody's data");
    TForeignHolder holder(target);
    ASSERT_EQ(symlink(target.c_str(), (rt.Folder() / "planted.lock").c_str()), 0);
    ASSERT_EQ(symlink((rt.Folder() / "nowhere").c_str(), (rt.Folder() / "dangling.lock").c_str()),
              0);
    for (const std::string name : {"planted", "dangling"}) {
        TInstanceLock lock(name);
        // Neither link is followed: the lock reports no other instance and holds nothing, so the
        // target is neither locked, written nor created.
        EXPECT_FALSE(lock.AnotherInstanceRuns()) << name;
        EXPECT_FALSE(lock.Held()) << name;
    }
    EXPECT_EQ(ReadFile(target), "somebody's data");
    EXPECT_FALSE(FileExists(rt.Folder() / "nowhere")) << "a link's target is never created";
}

TEST(InstanceLock, AnotherUsersLockFileIsNeverUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    TTempFolder tmp;
    // Root's lock file, open to everybody and locked by root: the ordinary
    // user must neither take it nor read it as an instance of its own.
    const std::string lockFile = tmp / "volnix.lock";
    TForeignHolder holder(lockFile);
    ASSERT_EQ(chmod(lockFile.c_str(), 0666), 0);
    const std::string freeFile = tmp / "free.lock";
    WriteFile(freeFile, "", 0666);
    RunAsOrdinaryUser(tmp.Path(), [&] {
        TEnvironmentScope runtime("XDG_RUNTIME_DIR", tmp.Path());
        // The root-owned files are refused even though their mode lets anyone open them, whether
        // locked or free; a name with no file yet is created and held.
        for (const std::string name : {"volnix", "free"}) {
            TInstanceLock lock(name);
            EXPECT_FALSE(lock.AnotherInstanceRuns()) << name;
            EXPECT_FALSE(lock.Held()) << name;
        }
        TInstanceLock own("own");
        EXPECT_TRUE(own.Held());
    });
}

TEST(HandOverChannel, SendWaitsUntilTheMessageIsHandled) {
    RuntimeScope rt;
    const std::string path = HandOverSocketPath("volnix");
    EXPECT_EQ(path, rt.Folder() / "volnix.sock");
    THandOverListener listener(path);

    std::atomic<bool> handled{false};
    std::atomic<bool> sentAfterHandling{false};
    std::thread sender([&] {
        THandOverMessage m;
        m.dwData = 1;
        // Nine bytes with quotes and an embedded NUL, so the data must travel as raw bytes.
        m.Data = std::string("a \"b c\"\0", 9);
        EXPECT_TRUE(SendHandOverMessage(path, m));
        // Recorded right after the send returns, so true shows the send waited until the handler
        // finished.
        sentAfterHandling = handled.load();
    });
    ASSERT_TRUE(Readable(listener.Handle()));
    THandOverMessage got;
    EXPECT_TRUE(listener.ServeOne([&](const THandOverMessage& m) {
        got = m;
        // The delay widens the window in which a send that returned early would still see handled
        // as false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handled = true;
    }));
    sender.join();
    EXPECT_TRUE(sentAfterHandling);
    EXPECT_EQ(got.dwData, 1u);
    EXPECT_EQ(got.Data, std::string("a \"b c\"\0", 9));
}

TEST(HandOverChannel, BrokenSendersAreIgnored) {
    RuntimeScope rt;
    const std::string path = HandOverSocketPath("volnix");
    THandOverListener listener(path);
    bool called = false;
    auto handler = [&](const THandOverMessage&) { called = true; };
    // With no pending connection ServeOne returns false and calls no handler.
    EXPECT_FALSE(listener.ServeOne(handler)); // nobody waiting

    // Connects and writes bytes directly, bypassing SendHandOverMessage, then closes without
    // waiting for any reply.
    auto rawSend = [&](const std::string& bytes) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    };
    const uint32_t truncated[2] = {1, 10};
    // Two 32-bit header words followed by only three bytes; the listener rejects it without
    // calling the handler.
    rawSend(std::string(reinterpret_cast<const char*>(truncated), 8) + "abc");
    EXPECT_FALSE(listener.ServeOne(handler));
    const uint32_t huge[2] = {1, 0xFFFFFFF0u};
    // A header alone, its second word near the 32-bit maximum; this too is refused without calling
    // the handler.
    rawSend(std::string(reinterpret_cast<const char*>(huge), 8));
    EXPECT_FALSE(listener.ServeOne(handler));
    EXPECT_FALSE(called);
}

TEST(HandOverChannel, NoReceiverMeansNothingSent) {
    RuntimeScope rt;
    THandOverMessage m;
    EXPECT_FALSE(SendHandOverMessage(HandOverSocketPath("absent"), m));
    { THandOverListener gone(HandOverSocketPath("gone")); }
    EXPECT_FALSE(SendHandOverMessage(HandOverSocketPath("gone"), m));
    EXPECT_FALSE(FileExists(HandOverSocketPath("gone")));
    if (geteuid() == 0) {
        // Somebody else's socket at our place is never talked to.
        THandOverListener foreign(HandOverSocketPath("foreign"));
        // The socket is handed to another user id, so the send is refused even though a listener
        // is present.
        ASSERT_EQ(chown(HandOverSocketPath("foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SendHandOverMessage(HandOverSocketPath("foreign"), m));
    }
}

TEST(HandOverChannel, StaleSocketIsReplaced) {
    RuntimeScope rt;
    const std::string path = HandOverSocketPath("volnix");
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing without unlinking leaves the socket file with nobody listening, and the new listener
    // must still bind at that path.
    close(stale); // what a killed instance leaves behind

    THandOverListener listener(path);
    std::thread sender([&] { EXPECT_TRUE(SendHandOverMessage(path, THandOverMessage{7, "x"})); });
    ASSERT_TRUE(Readable(listener.Handle()));
    uint32_t tag = 0;
    EXPECT_TRUE(listener.ServeOne([&](const THandOverMessage& m) { tag = m.dwData; }));
    sender.join();
    EXPECT_EQ(tag, 7u);
}

TEST(TerminationSignals, EachSignalIsARequest) {
    int fd = InstallTerminationSignals();
    // A second install returns the same descriptor rather than a new one.
    EXPECT_EQ(InstallTerminationSignals(), fd);
    EXPECT_FALSE(TakeTerminationSignals());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        raise(sig);
        EXPECT_TRUE(Readable(fd)) << sig;
        // Each raised signal makes the descriptor readable and is taken exactly once, so the next
        // take reports nothing pending.
        EXPECT_TRUE(TakeTerminationSignals()) << sig;
        EXPECT_FALSE(TakeTerminationSignals()) << sig;
    }
}

} // namespace
