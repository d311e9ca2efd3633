// Indexes the open archives in the background, one after another, and
// tells how far it has come. An archive file version indexed before is
// searchable at once from the index cache; an interrupted indexing resumes.
//
// Three threads share the work. The reader (normal priority) unpacks the
// pages in short batches, in archive order, into a scratch folder below the
// cache folder; it holds the archive only for one batch, so the browser's
// requests wait at most that long, and a solid archive is decoded in one
// pass. The text thread reads a batch's pages, parses them and turns them
// into terms, and deletes them; the writer adds them to the index. Both run
// at SCHED_IDLE, nice 19 and the idle I/O class, side by side on two cores;
// the reader stays at most two batches ahead of the text thread, which
// stays at most one ahead of the writer. Indexing starts on an archive once
// its start page was served (Release), or after a delay when no browser
// asks.
//
// Memory: two batches of at most BatchBytes on disk, one batch's pages
// turned into terms waiting for the writer and one being written (in terms,
// about their text's size several times over), and Xapian's buffered
// changes, committed every CommitBytes of text. The archiver libraries'
// decoding cache has its own budget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search/SiaSearchIndex.h"
#include "site/SiaUnpacker.h"

struct TIndexProgress {
    enum class TState { Waiting, Indexing, Complete, Failed };
    std::string ArchiveName;
    TState State = TState::Waiting;
    size_t Done = 0;  // pages indexed
    size_t Total = 0; // pages to index; known once indexing started
    std::string Error;
};

class TSiaIndexer {
public:
    struct TOptions {
        std::string CacheFolder = DefaultIndexCacheFolder();
        uint64_t CacheLimitBytes = DefaultIndexCacheLimit();
        std::chrono::milliseconds StartDelay{3000};
        size_t BatchBytes = 4 << 20;
        size_t BatchEntries = 64;
        size_t PageBytes = 8 << 20; // larger pages are not indexed
        // Xapian's buffered changes grow faster than the text and slow each
        // addition down as they grow: small commits are cheaper overall.
        size_t CommitBytes = 2 << 20;
    };

    explicit TSiaIndexer(TOptions options);
    // Stops its threads; what was indexed is committed and resumes later.
    ~TSiaIndexer();
    TSiaIndexer(const TSiaIndexer&) = delete;
    TSiaIndexer& operator=(const TSiaIndexer&) = delete;

    // Queues a listed archive; the same archive again is ignored.
    void Add(const std::shared_ptr<TSiteArchive>& archive);
    // The archive's start page was served: its indexing may begin.
    void Release(const std::string& archiveName);
    // In the order the archives were added.
    std::vector<TIndexProgress> Progress() const;
    // The indexes to search: of every archive, or of the one named.
    std::vector<TSearchSource> Sources(const std::string& archiveName = {}) const;
    // Pages indexed by this indexer, from archives not found in the cache.
    uint64_t PagesIndexed() const { return FPagesIndexed.load(); }
    // Whether a page of this name is indexed (HTML or plain text).
    static bool Indexable(const std::string& archivePath);

private:
    struct TJob;
    struct TBatch;
    void ReaderLoop();
    void TextLoop();
    void WriterLoop();
    void Read(const std::shared_ptr<TJob>& job);
    void MakeTerms(TBatch& batch, TPageTerms& terms);
    void Write(TBatch& batch, TIndexWriter& writer);
    std::unique_ptr<TBatch> Pop(std::deque<std::unique_ptr<TBatch>>& queue);
    std::set<std::string> FoldersInUse() const;
    std::shared_ptr<TJob> NextJob();
    // Waits until hasRoom() (called under FLock) or stopping; false when
    // stopping, the batch's scratch folder then deleted.
    bool Push(std::deque<std::unique_ptr<TBatch>>& queue, std::unique_ptr<TBatch> batch,
              const std::function<bool()>& hasRoom);
    bool PushUnpacked(std::unique_ptr<TBatch> batch);
    void SetProgress(TJob& job, TIndexProgress::TState state, const std::string& error = {});

    const TOptions FOptions;
    TIndexCache FCache;
    std::atomic<uint64_t> FPagesIndexed = 0;

    // Guards the jobs, the batch queue and the stop flag; taken under an
    // archive's extraction lock never, and no other lock is taken under it.
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::shared_ptr<TJob>> FJobs;
    std::deque<std::unique_ptr<TBatch>> FBatches; // unpacked, waiting for the text thread
    size_t FBatchesOnDisk = 0;                    // queued or being read back
    std::deque<std::unique_ptr<TBatch>> FTermed;  // in terms, waiting for the writer
    bool FStopping = false;
    std::thread FReader;
    std::thread FText;
    std::thread FWriter;
};
