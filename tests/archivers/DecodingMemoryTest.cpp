// What the libraries keep between requests: idle decoders and decoded
// entries, each within its limits, and the memory every open decoder takes.
#include "core/CursorPool.h"
#include "core/DecodedEntryCache.h"
#include "core/DecoderBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

// Inode and size are fixed, so only the path and the modification time tell two identities apart;
// passing mtime 2 stands for another file put at the same path.
TArchiveIdentity Archive(const std::string& path, int64_t mtime = 1) {
    TArchiveIdentity identity;
    identity.path = path;
    identity.inode = 7;
    identity.size = 100;
    identity.mtimeSeconds = mtime;
    return identity;
}

// A cursor reduced to the archive it reads and the index of the next entry it would decode.
struct TFakeCursor {
    TArchiveIdentity archive;
    size_t next;
    const TArchiveIdentity& Archive() const { return archive; }
    size_t Next() const { return next; }
};

std::unique_ptr<TFakeCursor> Cursor(const TArchiveIdentity& archive, size_t next) {
    return std::make_unique<TFakeCursor>(TFakeCursor{archive, next});
}

// Three idle slots and a 60 s idle limit, so nothing expires during the test.
TEST(CursorPool, HandsOutTheDecoderNearestBeforeTheEntry) {
    TCursorPool<TFakeCursor> pool(3, std::chrono::seconds(60));
    pool.Return(Cursor(Archive("a.7z"), 10));
    pool.Return(Cursor(Archive("a.7z"), 40));
    pool.Return(Cursor(Archive("b.7z"), 30));
    // Checkout looks only at cursors of the same identity. Both a.7z cursors, at 10 and 40, are
    // beyond entry 5, so none is handed out.
    EXPECT_EQ(pool.Checkout(Archive("a.7z"), 5), nullptr) << "every decoder is past entry 5";
    EXPECT_EQ(pool.Checkout(Archive("a.7z", 2), 50), nullptr) << "the file was replaced";
    // For entry 50, both a.7z cursors qualify, and the one at 40 is chosen as the nearest; b.7z's
    // at 30 is not considered.
    auto cursor = pool.Checkout(Archive("a.7z"), 50);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->next, 40U);
    // Three were returned and one is checked out, which leaves two idle.
    EXPECT_EQ(pool.IdleCount(), 2U) << "checked out, so no other thread gets it";
}

// Only two idle slots, so returning a third pushes out the oldest. The 50 ms limit then frees the
// rest, and the loop below waits up to 2 s for that.
TEST(CursorPool, KeepsFewIdleDecodersAndFreesThemAfterAWhile) {
    TCursorPool<TFakeCursor> pool(2, std::chrono::milliseconds(50));
    for (size_t next : {1, 2, 3})
        pool.Return(Cursor(Archive("a.7z"), next));
    EXPECT_EQ(pool.IdleCount(), 2U);
    // Only the cursors at 2 and 3 are left, both past entry 1, which proves the one at 1 was
    // evicted.
    EXPECT_EQ(pool.Checkout(Archive("a.7z"), 1), nullptr) << "the oldest went first";
    for (int i = 0; i < 200 && pool.IdleCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.IdleCount(), 0U);
}

// The background thread sleeps until the next of these moments, so what it
// frees comes back when the idle limit runs out.
TEST(CursorPool, NextReleaseIsTheEarliestExpiryThenTheIdleMomentThenNone) {
    using namespace std::chrono;
    constexpr auto limit = seconds(2);
    std::atomic<int> idleCalls = 0;
    steady_clock::time_point idleAt;
    // The third argument is called when the pool goes idle; it records the moment and counts the
    // calls.
    TCursorPool<TFakeCursor> pool(3, limit, [&] {
        idleAt = steady_clock::now();
        ++idleCalls;
    });
    // An empty pool with no recorded activity has no moment to wake for.
    EXPECT_FALSE(pool.NextRelease()) << "nothing to free yet";

    const auto beforeReturn = steady_clock::now();
    pool.Return(Cursor(Archive("a.7z"), 1));
    const auto afterReturn = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(20));
    const auto beforeActivity = steady_clock::now();
    pool.NoteActivity();
    const auto afterActivity = steady_clock::now();
    // With one idle cursor, the next release is its expiry, between the two clocks taken around
    // Return plus the 2 s limit.
    const auto next = pool.NextRelease();
    ASSERT_TRUE(next);
    EXPECT_GE(*next, beforeReturn + limit) << "the decoder returned first expires first";
    EXPECT_LE(*next, afterReturn + limit);

    // Waits up to 30 s for that cursor to expire, which takes about 2 s after the return.
    for (int i = 0; i < 3000 && pool.IdleCount() > 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(pool.IdleCount(), 0U);
    const auto idle = pool.NextRelease();
    // Once no cursor is left, the next moment is the last activity plus the limit, unless the idle
    // call has already happened and cleared it.
    if (idleCalls == 0) { // not yet past the last activity's limit
        ASSERT_TRUE(idle);
        EXPECT_GE(*idle, beforeActivity + limit);
        EXPECT_LE(*idle, afterActivity + limit);
    }
    for (int i = 0; i < 3000 && idleCalls == 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    // Exactly one idle call per stretch of inactivity.
    ASSERT_EQ(idleCalls, 1);
    EXPECT_GE(idleAt, beforeActivity + limit) << "never before the limit";
    EXPECT_FALSE(pool.NextRelease()) << "gone idle: nothing left to wake for";

    // New activity after going idle starts the limit again, so a second idle call follows about 2
    // s later.
    pool.NoteActivity(); // wakes a thread that had nothing to wait for
    for (int i = 0; i < 3000 && idleCalls == 1; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(idleCalls, 2);
}

// A TBytes tests true only when the entry was found; data and size then give its bytes.
std::string Bytes(const TDecodedEntryCache::TBytes& bytes) {
    return bytes ? std::string(bytes.data.get(), bytes.size) : std::string("(not kept)");
}

// 100 KiB entries fit ten to a 1 MiB segment, so entries 0 to 79 fill exactly eight segments.
TEST(DecodedEntryCache, DropsTheLeastRecentlyUsedSegmentWhole) {
    constexpr size_t KiB = 1024, MiB = 1024 * KiB;
    // Segments of 1 MiB, entries up to 1 MiB; room for eight segments and
    // their entries' bookkeeping (well below a KiB each).
    const size_t budget = 8 * MiB + 80 * KiB;
    TDecodedEntryCache cache(budget);
    const TArchiveIdentity a = Archive("a.tgz");
    const auto entry = [](size_t i) { return std::string(100 * KiB, char('A' + i % 50)); };
    for (size_t i = 0; i < 80; ++i) // ten to a segment: the budget full
        cache.Insert(a, i, entry(i));
    EXPECT_GT(cache.Used(), 8 * MiB) << "the bookkeeping is counted";
    EXPECT_LE(cache.Used(), budget);
    // Reading entry 3 makes the segment of entries 0 to 9 the most recent. Holding entry 25 also
    // refreshes 20 to 29, which leaves 10 to 19 as the least recently used.
    EXPECT_EQ(Bytes(cache.Find(a, 3)), entry(3)); // its segment now the most recently used
    const auto held = cache.Find(a, 25);

    // Entry 80 needs a ninth segment, so the least recently used one, entries 10 to 19, is dropped
    // as a whole.
    cache.Insert(a, 80, entry(80));
    EXPECT_LE(cache.Used(), budget);
    for (size_t i : {10, 15, 19})
        EXPECT_FALSE(cache.Contains(a, i)) << i << ": the oldest segment went, every entry in it";
    for (size_t i : {0, 3, 9, 20, 79, 80})
        EXPECT_EQ(Bytes(cache.Find(a, i)), entry(i)) << i;
    EXPECT_FALSE(cache.Find(Archive("a.tgz", 2), 3)) << "another file at the same path";

    // An eighth of the budget plus one byte is more than a 1 MiB segment holds; Keeps refuses it,
    // and Insert then keeps nothing.
    EXPECT_FALSE(cache.Keeps(budget / 8 + 1));
    cache.Insert(a, 81, std::string(budget / 8 + 1, 'x'));
    EXPECT_FALSE(cache.Contains(a, 81));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // An entry of this size is counted at whole pages: with 4096-byte pages, 307201 bytes take 76
    // pages, or 311296 bytes, plus less than a KiB of bookkeeping.
    const size_t large = 300 * KiB + 1; // mapped alone, to the page
    cache.SetBudget(16 * MiB);
    const size_t before = cache.Used();
    cache.Insert(a, 82, std::string(large, 'L'));
    EXPECT_GT(cache.Used() - before, (large + page - 1) / page * page);
    EXPECT_LT(cache.Used() - before, (large + page - 1) / page * page + KiB);
    EXPECT_EQ(Bytes(cache.Find(a, 82)), std::string(large, 'L'));

    // SetBudget returns how much it dropped. Only the segment holding entry 80 and the separately
    // mapped entry 82 still fit, so the seven older segments go, with 79 among them.
    const size_t dropped = cache.SetBudget(2 * MiB + large);
    EXPECT_GE(dropped, 7 * MiB) << "seven segments and their entries' bookkeeping";
    EXPECT_LT(dropped, 7 * MiB + 70 * KiB);
    EXPECT_TRUE(cache.Contains(a, 82));
    EXPECT_TRUE(cache.Contains(a, 80));
    EXPECT_FALSE(cache.Contains(a, 79));
    cache.Clear();
    EXPECT_EQ(cache.Used(), 0U);
    EXPECT_FALSE(cache.Contains(a, 25));
    // Bytes already handed out stay readable after Clear empties the cache.
    EXPECT_EQ(Bytes(held), entry(25)) << "held bytes outlive their segment's place in the cache";
}

// The 200000 bytes alone would fit one segment, but each entry's bookkeeping is counted, so fewer
// than half of the entries, and more than 1000, can stay. The newest are the ones kept.
TEST(DecodedEntryCache, CountsWhatKeepingEachEntryCostsBesidesItsBytes) {
    // A hostile archive of many one-byte files: their bytes fill one
    // segment, what keeping each costs is far more.
    constexpr size_t MiB = 1024 * 1024, kEntries = 200000;
    TDecodedEntryCache cache(8 * MiB);
    const TArchiveIdentity a = Archive("/home/user/Downloads/many-small-files.tar.xz");
    for (size_t i = 0; i < kEntries; ++i)
        cache.Insert(a, i, "x");
    EXPECT_LE(cache.Used(), 8 * MiB);
    size_t kept = 0;
    for (size_t i = 0; i < kEntries; ++i)
        kept += cache.Contains(a, i);
    EXPECT_LT(kept, kEntries / 2) << "the budget holds the bookkeeping of a fraction of them";
    EXPECT_GT(kept, 1000U);
    EXPECT_TRUE(cache.Contains(a, kEntries - 1)) << "the most recent stay";
}

TEST(DecodedEntryCache, KeepsAnEntryWrittenIntoItsSlotOnlyWhenWhole) {
    constexpr size_t MiB = 1024 * 1024;
    TDecodedEntryCache cache(8 * MiB);
    const TArchiveIdentity a = Archive("a.7z");

    // Reserve states the size up front. Append refuses writes beyond that size, and Commit keeps
    // the entry only if exactly that many bytes were appended.
    auto whole = cache.Reserve(a, 1, 6);
    ASSERT_TRUE(whole);
    auto partial = cache.Reserve(a, 2, 6);
    auto overlong = cache.Reserve(a, 3, 4);
    EXPECT_TRUE(whole.Append("abc", 3) && whole.Append("def", 3));
    EXPECT_TRUE(partial.Append("abc", 3));
    EXPECT_FALSE(overlong.Append("abcde", 5)) << "more than it stated";
    cache.Commit(std::move(whole));
    cache.Commit(std::move(partial));
    cache.Commit(std::move(overlong));
    EXPECT_EQ(Bytes(cache.Find(a, 1)), "abcdef");
    EXPECT_FALSE(cache.Contains(a, 2));
    EXPECT_FALSE(cache.Contains(a, 3));
    // Reserve fails for an entry the cache already keeps.
    EXPECT_FALSE(cache.Reserve(a, 1, 6)) << "kept already";

    // Clear comes between Reserve and Commit, so Append still succeeds but Commit keeps nothing
    // and Used stays at 0.
    auto late = cache.Reserve(a, 4, 3);
    cache.Clear(); // its segment dropped while it was being written
    EXPECT_TRUE(late.Append("xyz", 3));
    cache.Commit(std::move(late));
    EXPECT_FALSE(cache.Contains(a, 4)) << "an entry never outlives its segment's place";
    EXPECT_EQ(cache.Used(), 0U);
}

// 800 bytes are less than one segment, so not even a one-byte entry is kept.
TEST(DecodedEntryCache, KeepsNothingInABudgetTooSmallForItsSegments) {
    TDecodedEntryCache cache(800);
    const TArchiveIdentity a = Archive("a.tgz");
    EXPECT_FALSE(cache.Keeps(1));
    cache.Insert(a, 0, "x");
    EXPECT_FALSE(cache.Contains(a, 0));
    EXPECT_EQ(cache.Used(), 0U);
}

using namespace std::chrono_literals;

// Limit 100 with 40 and 40 held: asking for 50 would make 130, so the callback frees the idle
// share, which brings the total to 40 + 50 = 90.
TEST(DecoderBudget, FreesIdleDecodersForRoomThenWaitsForBusyOnes) {
    TDecoderBudget budget;
    budget.SetLimit(100);
    TDecoderBudget::TShare busy, idle, third;
    ASSERT_TRUE(budget.Take(40, 0ms, {}, busy));
    ASSERT_TRUE(budget.Take(40, 0ms, {}, idle));
    int freed = 0;
    const auto freeIdle = [&] {
        if (idle.Bytes() == 0)
            return false;
        idle = {};
        ++freed;
        return true;
    };
    ASSERT_TRUE(budget.Take(50, 0ms, freeIdle, third));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(budget.Held(), 90U);

    TDecoderBudget::TShare refused;
    // 90 + 20 is over the limit, and the callback finds nothing left to free. After 50 ms the
    // request fails, leaving the share empty and the total unchanged.
    EXPECT_FALSE(budget.Take(20, 50ms, freeIdle, refused)) << "no room and nothing idle";
    EXPECT_EQ(refused.Bytes(), 0U);
    EXPECT_EQ(budget.Held(), 90U) << "a refused share takes nothing";

    // Clearing busy after 20 ms releases its 40, which lets the waiting request below through: 50
    // + 20 = 70 held by two shares, while the peak stays at 90.
    std::thread finisher([&] {
        std::this_thread::sleep_for(20ms);
        busy = {};
    });
    TDecoderBudget::TShare waited;
    EXPECT_TRUE(budget.Take(20, 60s, freeIdle, waited)) << "granted once a busy one is done";
    finisher.join();
    EXPECT_EQ(budget.Held(), 70U);
    EXPECT_EQ(budget.Open(), 2U);
    EXPECT_EQ(budget.Peak(), 90U);
}

// A share over the limit is granted only when nothing else is held, and while it is held nothing
// else is granted. In the other direction, it waits until every smaller share has been released.
TEST(DecoderBudget, ADecoderLargerThanTheLimitRunsAlone) {
    TDecoderBudget budget;
    budget.SetLimit(100);
    TDecoderBudget::TShare big, small, other;
    ASSERT_TRUE(budget.Take(300, 0ms, {}, big)) << "nothing else is held";
    EXPECT_FALSE(budget.Take(10, 10ms, {}, small)) << "nothing runs beside it";
    big = {};
    ASSERT_TRUE(budget.Take(10, 0ms, {}, small));
    EXPECT_FALSE(budget.Take(300, 10ms, {}, other)) << "it waits for the others to finish";
    small = {};
    EXPECT_TRUE(budget.Take(300, 0ms, {}, other));
    EXPECT_EQ(budget.Held(), 300U);
}

} // namespace
