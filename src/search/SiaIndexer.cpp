/*
 * Builds search indexes of site archives in the background with a three-thread pipeline. The
 * reader takes a due or released job and unpacks its pages in batches into scratch folders. The
 * text thread turns each batch into term pages and deletes its folder, and the writer adds those
 * pages to the job's index, committing as it goes. All three threads share FLock and one condition
 * variable, FWake, which is notified on every change to the jobs, the queues or the stop flag. At
 * most two unpacked batches sit on disk and one termed batch waits at a time.
 */
#include "search/SiaIndexer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <functional>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

// Due and Released decide when NextJob hands the job to the reader, and Taken keeps it from being
// read twice. IndexFolder stays empty until Read sets it, so Sources and FoldersInUse skip the job
// until then.
struct TSiaIndexer::TJob {
    std::shared_ptr<TSiteArchive> Archive;
    std::chrono::steady_clock::time_point Due; // released by then at the latest
    bool Released = false;
    bool Taken = false; // by the reader
    std::string IndexFolder;
    TIndexProgress Progress;
};

// One slice of a job's pages passing through the pipeline. Next is the resume point the writer
// commits once these pages are written.
struct TSiaIndexer::TBatch {
    std::shared_ptr<TJob> Job;
    std::vector<std::pair<size_t, const TSiaIndivisualInfo*>> Entries; // entry index, entry
    std::string Folder;                                                // where they were unpacked
    std::vector<TIndexedPage> Pages; // made of the entries by the text thread
    size_t Skipped = 0;              // entries not unpacked, empty or unreadable
    size_t Next = 0;                 // the entry index after the batch: where to resume
    bool Last = false;               // the archive is done after this batch
};

namespace {

// The scheduler's idle class, the lowest nice value and the idle I/O class,
// for the calling thread only.
void LowerThisThreadsPriority() {
    sched_param param{};
    // The parameter stays zero, as SCHED_IDLE requires. The thread id given to setpriority, and
    // who 0 given to ioprio_set, reach only this thread. Failures are ignored and leave the
    // priority as it was.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

enum class TPageKind { None, Html, Text };

TPageKind KindOf(const std::string& archivePath) {
    const std::string extension = AnsiLowerCase(ExtractFileExt(archivePath));
    for (const char* html : {".htm", ".html", ".xhtml", ".xht", ".shtml"})
        if (extension == html)
            return TPageKind::Html;
    if (extension == ".txt" || extension == ".text")
        return TPageKind::Text;
    return TPageKind::None;
}

// Scratch folders left by a run that ended before deleting them.
void RemoveScratchFolders(const std::string& cacheFolder) {
    if (DIR* dir = opendir(cacheFolder.c_str())) {
        // Removes only names with the scratch- prefix that Read gives batch folders. The
        // constructor calls this before starting the threads, so none of this indexer's folders
        // exists yet.
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).starts_with("scratch-"))
                DeleteTree(cacheFolder + "/" + e->d_name);
        closedir(dir);
    }
}

} // namespace

bool TSiaIndexer::Indexable(const std::string& archivePath) {
    return KindOf(archivePath) != TPageKind::None;
}

TSiaIndexer::TSiaIndexer(TOptions options)
    : FOptions(std::move(options)), FCache(FOptions.CacheFolder, FOptions.CacheLimitBytes) {
    // The indexes hold the archives' text: for their user's eyes only.
    ForceDirectories(FOptions.CacheFolder);
    // ExtractFilePath keeps the trailing delimiter, so this gives the cache folder's parent 0700
    // as well.
    chmod(ExtractFilePath(FOptions.CacheFolder).c_str(), 0700);
    chmod(FOptions.CacheFolder.c_str(), 0700);
    RemoveScratchFolders(FOptions.CacheFolder);
    FReader = std::thread([this] { ReaderLoop(); });
    FText = std::thread([this] { TextLoop(); });
    FWriter = std::thread([this] { WriterLoop(); });
    // Named for top and profilers.
    pthread_setname_np(FReader.native_handle(), "index-unpack");
    pthread_setname_np(FText.native_handle(), "index-text");
    pthread_setname_np(FWriter.native_handle(), "index-write");
}

TSiaIndexer::~TSiaIndexer() {
    {
        std::lock_guard lock(FLock);
        // The flag is set under the lock before the notify, so no thread can miss it between
        // testing its predicate and waiting.
        FStopping = true;
    }
    FWake.notify_all();
    FReader.join();
    FText.join();
    FWriter.join();
    // Batches still in FBatches never reached the text thread, so their scratch folders are
    // removed here. Batches in FTermed had their folders deleted already.
    for (const auto& batch : FBatches)
        DeleteTree(batch->Folder);
}

void TSiaIndexer::Add(const std::shared_ptr<TSiteArchive>& archive) {
    {
        std::lock_guard lock(FLock);
        // The same archive object is queued only once; a second Add does nothing.
        for (const auto& job : FJobs)
            if (job->Archive == archive)
                return;
        auto job = std::make_shared<TJob>();
        job->Archive = archive;
        job->Due = std::chrono::steady_clock::now() + FOptions.StartDelay;
        job->Progress.ArchiveName = archive->ArchiveName();
        FJobs.push_back(std::move(job));
    }
    // Wakes NextJob so it recomputes its deadline with the new job counted.
    FWake.notify_all();
}

void TSiaIndexer::Release(const std::string& archiveName) {
    bool released = false;
    {
        std::lock_guard lock(FLock);
        // Every unreleased job of that name is released, and the notify follows only when
        // something changed.
        for (const auto& job : FJobs)
            if (!job->Released && AnsiSameText(job->Progress.ArchiveName, archiveName))
                released = job->Released = true;
    }
    // Every page served lands here: waking the indexing threads each time
    // would cost the server two context switches a request.
    if (released)
        FWake.notify_all();
}

std::vector<TIndexProgress> TSiaIndexer::Progress() const {
    std::lock_guard lock(FLock);
    std::vector<TIndexProgress> progress;
    for (const auto& job : FJobs)
        progress.push_back(job->Progress);
    return progress;
}

// An empty name asks for every archive. A job is listed only once Read has set its index folder.
std::vector<TSearchSource> TSiaIndexer::Sources(const std::string& archiveName) const {
    std::lock_guard lock(FLock);
    std::vector<TSearchSource> sources;
    for (const auto& job : FJobs)
        if (!job->IndexFolder.empty() &&
            (archiveName.empty() || AnsiSameText(job->Progress.ArchiveName, archiveName)))
            sources.push_back({job->Progress.ArchiveName, job->IndexFolder});
    return sources;
}

void TSiaIndexer::SetProgress(TJob& job, TIndexProgress::TState state, const std::string& error) {
    std::lock_guard lock(FLock);
    job.Progress.State = state;
    job.Progress.Error = error;
}

std::shared_ptr<TSiaIndexer::TJob> TSiaIndexer::NextJob() {
    std::unique_lock lock(FLock);
    // Jobs are taken in FJobs order: the first untaken job that is released or due wins. Otherwise
    // the wait lasts until the earliest due time, or until a notify when no job is waiting. A job
    // due in five seconds is taken then, or sooner if Release marks it.
    for (;;) {
        if (FStopping)
            return nullptr;
        auto due = std::chrono::steady_clock::time_point::max();
        for (const auto& job : FJobs) {
            if (job->Taken)
                continue;
            if (job->Released || job->Due <= std::chrono::steady_clock::now()) {
                job->Taken = true;
                return job;
            }
            due = std::min(due, job->Due);
        }
        if (due == std::chrono::steady_clock::time_point::max())
            FWake.wait(lock);
        else
            FWake.wait_until(lock, due);
    }
}

bool TSiaIndexer::Push(std::deque<std::unique_ptr<TBatch>>& queue, std::unique_ptr<TBatch> batch,
                       const std::function<bool()>& hasRoom) {
    std::unique_lock lock(FLock);
    // hasRoom runs under FLock, so a counting predicate such as PushUnpacked's reserves room
    // atomically with its test.
    FWake.wait(lock, [&] { return FStopping || hasRoom(); });
    if (FStopping) {
        DeleteTree(batch->Folder);
        return false;
    }
    queue.push_back(std::move(batch));
    lock.unlock();
    FWake.notify_all();
    return true;
}

std::unique_ptr<TSiaIndexer::TBatch> TSiaIndexer::Pop(std::deque<std::unique_ptr<TBatch>>& queue) {
    std::unique_lock lock(FLock);
    FWake.wait(lock, [&] { return FStopping || !queue.empty(); });
    if (FStopping)
        return nullptr;
    std::unique_ptr<TBatch> batch = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    FWake.notify_all();
    return batch;
}

void TSiaIndexer::ReaderLoop() {
    while (std::shared_ptr<TJob> job = NextJob())
        Read(job);
}

void TSiaIndexer::Read(const std::shared_ptr<TJob>& shared) {
    TJob& job = *shared;
    TSiteArchive& archive = *job.Archive;
    TArchiveVersion version;
    // The version picks the cache folder, so without it nothing is indexed.
    if (!ReadArchiveVersion(archive.FileName(), version)) {
        SetProgress(job, TIndexProgress::TState::Failed, "書庫ファイルを読めません。");
        return;
    }
    std::vector<std::pair<size_t, const TSiaIndivisualInfo*>> pages;
    for (int i = 0; i < archive.EntryCount(); ++i) {
        const TSiaIndivisualInfo* entry = archive.EntryAt(i);
        if (Indexable(entry->ArchivePath()) && entry->Size() <= FOptions.PageBytes)
            pages.emplace_back(size_t(i), entry);
    }
    const std::string folder = FCache.IndexFolder(version);
    const bool complete = FCache.Complete(version);
    // resume is an entry index, and done counts the pages before it. Example: pages at entries 3,
    // 7 and 12 with a resume of 8 give a done of 2, and reading goes on at entry 12.
    const size_t resume = complete ? 0 : IndexResumePoint(folder);
    size_t done = 0;
    while (done < pages.size() && pages[done].first < resume)
        ++done;
    {
        std::lock_guard lock(FLock);
        job.IndexFolder = folder;
        job.Progress.Total = pages.size();
        job.Progress.Done = complete ? pages.size() : done;
        job.Progress.State =
            complete ? TIndexProgress::TState::Complete : TIndexProgress::TState::Indexing;
    }
    if (complete)
        return;

    static std::atomic<unsigned> scratchCount = 0;
    size_t at = done;
    while (at < pages.size()) {
        auto batch = std::make_unique<TBatch>();
        batch->Job = shared;
        size_t bytes = 0;
        std::vector<const TSiaIndivisualInfo*> entries;
        // A batch takes at least one entry and at most BatchEntries, and closes once its bytes
        // reach BatchBytes. With BatchBytes 100 and sizes 60, 60 and 10, it takes the first two
        // (120 bytes).
        while (at < pages.size() && batch->Entries.size() < FOptions.BatchEntries &&
               (batch->Entries.empty() || bytes < FOptions.BatchBytes)) {
            bytes += pages[at].second->Size();
            batch->Entries.push_back(pages[at]);
            entries.push_back(pages[at].second);
            ++at;
        }
        // Next is the entry index of the following page, or EntryCount after the last page.
        batch->Next = at < pages.size() ? pages[at].first : size_t(archive.EntryCount());
        batch->Last = at == pages.size();
        // The pid and the process-wide counter keep folder names unique.
        batch->Folder = FOptions.CacheFolder + "/scratch-" + std::to_string(getpid()) + "-" +
                        std::to_string(scratchCount++);
        try {
            archive.ExtractEntriesTo(entries, batch->Folder);
        } catch (const std::exception&) {
            // The batch's pages are not there and are left out; the rest goes on.
        }
        // The batch goes on even when unpacking failed, so its entries count as Skipped and Done
        // still reaches Total. False means the indexer is stopping.
        if (!PushUnpacked(std::move(batch)))
            return;
    }
    if (pages.size() == done) { // nothing (left) to read: the index is finished as it is
        // An empty last batch still makes the writer finish the index and mark the job Complete.
        auto batch = std::make_unique<TBatch>();
        batch->Job = shared;
        batch->Next = size_t(archive.EntryCount());
        batch->Last = true;
        PushUnpacked(std::move(batch));
    }
}

bool TSiaIndexer::PushUnpacked(std::unique_ptr<TBatch> batch) {
    return Push(FBatches, std::move(batch), [this] {
        // Counts batches from the push until the text thread deletes their folder, which caps
        // unpacked batches on disk at two.
        if (FBatchesOnDisk >= 2)
            return false;
        ++FBatchesOnDisk;
        return true;
    });
}

void TSiaIndexer::TextLoop() {
    LowerThisThreadsPriority();
    TPageTerms terms;
    while (std::unique_ptr<TBatch> batch = Pop(FBatches)) {
        MakeTerms(*batch, terms);
        // The folder is deleted as soon as its pages are read. Then the count drops, and the
        // reader, which may be waiting in PushUnpacked, is woken.
        DeleteTree(batch->Folder);
        {
            std::lock_guard lock(FLock);
            --FBatchesOnDisk;
        }
        FWake.notify_all();
        // The writer works through one batch while the next waits.
        if (!Push(FTermed, std::move(batch), [this] { return FTermed.empty(); }))
            return;
    }
}

void TSiaIndexer::MakeTerms(TBatch& batch, TPageTerms& terms) {
    for (const auto& [index, entry] : batch.Entries) {
        const std::string archivePath = entry->ArchivePath();
        const std::string file = JoinLocalPath(batch.Folder, archivePath);
        // A page the library could not unpack is left out.
        const std::string bytes =
            RegularFileExists(file) ? ReadFileUpTo(file, FOptions.PageBytes) : std::string();
        if (bytes.empty()) {
            ++batch.Skipped;
            continue;
        }
        const TPageText page = KindOf(archivePath) == TPageKind::Html ? ExtractHtmlText(bytes)
                                                                      : ExtractPlainText(bytes);
        try {
            batch.Pages.push_back(terms.Make(index, archivePath, page));
        } catch (const std::exception&) {
            ++batch.Skipped;
        }
    }
}

void TSiaIndexer::WriterLoop() {
    LowerThisThreadsPriority();
    std::unique_ptr<TIndexWriter> writer;
    std::shared_ptr<TJob> writing; // the job the writer belongs to
    size_t resume = 0;             // where the writer's job goes on after its last batch
    // After a failure the writer is dropped, so the job's remaining batches pass through unwritten
    // until a batch of another job arrives.
    const auto fail = [&](const std::string& error) {
        SetProgress(*writing, TIndexProgress::TState::Failed, error);
        writer.reset();
    };
    while (std::unique_ptr<TBatch> batch = Pop(FTermed)) {
        // A single reader sends a job's batches in order through FIFO queues, so they arrive
        // together, and a new job means a new writer.
        if (batch->Job != writing) {
            writing = batch->Job;
            try {
                writer = std::make_unique<TIndexWriter>(writing->IndexFolder);
            } catch (const std::exception& error) {
                fail(error.what());
            }
        }
        if (writer) {
            try {
                Write(*batch, *writer);
                resume = batch->Next;
                // Finish records EntryCount as the resume point. Before the last batch, pending
                // work is committed once it reaches CommitBytes.
                if (batch->Last) {
                    writer->Finish(resume);
                    writer.reset();
                    SetProgress(*writing, TIndexProgress::TState::Complete);
                } else if (writer->Pending() >= FOptions.CommitBytes) {
                    writer->Commit(resume);
                }
            } catch (const std::exception& error) {
                fail(error.what());
            }
        }
        // Runs once per job's last batch, failed or not, and passes the index folders that known
        // jobs still use.
        if (batch->Last)
            FCache.Evict(FoldersInUse());
    }
    // Stopping: what was indexed stays, and the next run resumes after it.
    try {
        if (writer)
            writer->Commit(resume);
    } catch (const std::exception&) {
        // The index is left at its last commit.
    }
}

void TSiaIndexer::Write(TBatch& batch, TIndexWriter& writer) {
    {
        std::lock_guard lock(FLock);
        // Skipped entries count as done first, so Done reaches Total even when pages are left out.
        // Each written page then advances Done under FLock.
        batch.Job->Progress.Done += batch.Skipped;
    }
    for (TIndexedPage& page : batch.Pages) {
        writer.Add(std::move(page));
        ++FPagesIndexed;
        std::lock_guard lock(FLock);
        ++batch.Job->Progress.Done;
    }
}

std::set<std::string> TSiaIndexer::FoldersInUse() const {
    std::lock_guard lock(FLock);
    std::set<std::string> folders;
    for (const auto& job : FJobs)
        if (!job->IndexFolder.empty())
            folders.insert(job->IndexFolder);
    return folders;
}
