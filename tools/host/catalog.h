// The pictures a host serves: where each comes from, and its record once made. Records are
// made on a worker thread, once per picture, and kept for every session and every resend.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/options.h"
#include "tools/host/picture.h"
#include "tools/host/record.h"

namespace host {

struct Source {
    std::string name;   // as the menu lists it: the file's name, or the built-in picture's
    std::string path;   // a file; empty for a built-in picture
    int demo = -1;      // which built-in picture, 0 to kDemoCount - 1
    std::string folder; // the folder given that holds the file; empty for a file given itself
};

// The sources the options name, in order: each file as given, each folder's image files by
// name, the built-in pictures for --demo. False, with `error` set, when a name is neither a
// file nor a folder; a folder without image files only adds to `warnings`.
bool collect_sources(const Options& opt, std::vector<Source>& out,
                     std::vector<std::string>& warnings, std::string& error);

// Makes the picture of one source, on the calling thread. Empty when it cannot be made, with
// `error` saying why.
std::optional<IndexedPicture> make_source_picture(const Source& source, Framing framing,
                                                  std::string& error);

class Catalog {
public:
    enum class Status { Unmade, Pending, Ready, Failed };

    Catalog(std::vector<Source> sources, Framing framing);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    size_t size() const { return entries_.size(); }
    // The entries not known to fail: what the menu counts.
    size_t showable() const;
    const Source& source(size_t i) const { return entries_[i].source; }
    Status status(size_t i) const { return entries_[i].status; }
    const std::shared_ptr<const Record>& record(size_t i) const { return entries_[i].record; }
    const std::string& error(size_t i) const { return entries_[i].error; }

    // Marks entry `i`, not yet asked for, as one that cannot be shown, for `why`.
    void refuse(size_t i, std::string why);
    // Asks for the record of entry `i` to be made, unless it is made or on its way.
    void request(size_t i);
    // Readable when finished records are waiting to be collected.
    int wake_fd() const { return wake_fd_; }
    // Takes the finished records into the entries; returns the entries that changed.
    std::vector<size_t> collect();
    // Waits until entry `i` is made or has failed (for the tools that serve no line), or until
    // `stop_fd` (when not -1) is readable: then Pending.
    Status wait(size_t i, int stop_fd = -1);

private:
    struct Entry {
        Source source;
        Status status = Status::Unmade;
        std::shared_ptr<const Record> record;
        std::string error;
    };
    struct Done {
        size_t index;
        std::shared_ptr<const Record> record;
        std::string error;
    };
    void work();

    std::vector<Entry> entries_;
    Framing framing_;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<size_t> queue_;
    std::vector<Done> done_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace host
