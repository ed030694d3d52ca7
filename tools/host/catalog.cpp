/*
 * Builds the list of pictures to serve and makes each one's record on a single worker thread.
 * collect_sources turns the options into sources, and the catalog holds one entry for each. A
 * request puts an entry's index on a queue; the worker makes the record, puts it on a second list
 * and signals an eventfd, and collect() moves it into its entry. The mutex guards only the two
 * lists and the stop flag. Entry status, record and error are changed without it, so the calls
 * that use them belong on one thread.
 */
#include "tools/host/catalog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "tools/host/demo_pictures.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// The endings of the files a folder contributes: what the decoder reads.
bool looks_like_image(const fs::path& p) {
    std::string ext = p.extension().string();
    // Lower-cased so that ".PNG" matches ".png"; tolower takes the character as unsigned because a
    // negative value other than EOF is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kEndings[] = {".png", ".jpg", ".jpeg", ".jpe", ".gif", ".bmp", ".tga",
                                           ".ppm", ".pgm", ".pnm",  ".psd", ".hdr", ".pic"};
    for (const char* e : kEndings)
        if (ext == e) return true;
    return false;
}

} // namespace

bool collect_sources(const Options& opt, std::vector<Source>& out,
                     std::vector<std::string>& warnings, std::string& error) {
    out.clear();
    for (const std::string& input : opt.inputs) {
        std::error_code ec;
        const fs::file_status st = fs::status(input, ec);
        if (fs::is_directory(st)) {
            std::vector<fs::path> files;
            // If the folder cannot be opened, ec is set and the loop has no passes; the check
            // after it reports the failure.
            for (const fs::directory_entry& e : fs::directory_iterator(input, ec)) {
                const std::string name = e.path().filename().string();
                if (name.empty() || name[0] == '.') continue;
                // A separate code, so that one entry that cannot be examined is skipped without
                // failing the folder.
                std::error_code fec;
                if (e.is_regular_file(fec) && looks_like_image(e.path())) files.push_back(e.path());
            }
            if (ec) {
                error = "cannot read the folder " + input + " (" + ec.message() + ")";
                return false;
            }
            // Directory iteration has no defined order; sorting keeps the list the same from run
            // to run.
            std::sort(files.begin(), files.end());
            if (files.empty()) warnings.push_back("the folder " + input + " holds no image files");
            for (const fs::path& f : files)
                out.push_back(Source{f.filename().string(), f.string(), -1, input});
        } else if (fs::exists(st)) {
            out.push_back(Source{fs::path(input).filename().string(), input, -1, ""});
        } else {
            error = "cannot find " + input + ": give image files or folders that exist";
            return false;
        }
    }
    if (opt.demo)
        for (int n = 0; n < kDemoCount; ++n)
            out.push_back(Source{demo_name(n), "", n, ""});
    if (out.empty()) {
        error = "no pictures to serve: the folders given hold no image files";
        return false;
    }
    return true;
}

std::optional<IndexedPicture> make_source_picture(const Source& source, Framing framing,
                                                  std::string& error) {
    // Exceptions become an error text, since one leaving the worker's thread function would end
    // the program.
    try {
        if (source.demo >= 0) return demo_picture(source.demo, framing);
        std::optional<RgbaImage> image = load_image_file(source.path, error);
        if (!image) return std::nullopt;
        return make_picture(*image, framing);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to make the picture";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

Catalog::Catalog(std::vector<Source> sources, Framing framing) : framing_(framing) {
    entries_.reserve(sources.size());
    for (Source& s : sources)
        entries_.push_back(Entry{std::move(s), Status::Unmade, nullptr, {}});
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started last: the worker uses entries_ and wake_fd_ at once, and the vector is never resized
    // afterwards.
    worker_ = std::thread([this] { work(); });
}

Catalog::~Catalog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    // The worker finishes the picture in hand and leaves the rest of the queue. The join comes
    // before the close because it may still write to wake_fd_.
    worker_.join();
    close(wake_fd_);
}

size_t Catalog::showable() const {
    size_t n = 0;
    for (const Entry& e : entries_)
        n += e.status != Status::Failed;
    return n;
}

void Catalog::refuse(size_t i, std::string why) {
    if (i >= entries_.size() || entries_[i].status != Status::Unmade) return;
    entries_[i].status = Status::Failed;
    entries_[i].error = std::move(why);
}

void Catalog::request(size_t i) {
    if (i >= entries_.size() || entries_[i].status != Status::Unmade) return;
    // Set before queueing, so a repeated request returns above and an index is queued only once.
    entries_[i].status = Status::Pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(i);
    }
    cv_.notify_one();
}

std::vector<size_t> Catalog::collect() {
    uint64_t count = 0;
    // One read clears the count, be it 1 or 3, and does not block at zero. It must precede the
    // swap: a record finished in between then leaves the descriptor readable, whereas the other
    // order could clear its signal and leave it uncollected.
    [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
    }
    std::vector<size_t> changed;
    for (Done& d : done) {
        Entry& e = entries_[d.index];
        e.status = d.record ? Status::Ready : Status::Failed;
        e.record = std::move(d.record);
        e.error = std::move(d.error);
        changed.push_back(d.index);
    }
    return changed;
}

Catalog::Status Catalog::wait(size_t i, int stop_fd) {
    request(i);
    while (entries_[i].status == Status::Pending) {
        pollfd p[2] = {{wake_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // Without a stop_fd only the first descriptor is polled and p[1].revents stays 0. An
        // interrupted poll goes on to a harmless collect().
        if (poll(p, stop_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (p[1].revents) return entries_[i].status;
        collect();
    }
    return entries_[i].status;
}

void Catalog::work() {
    for (;;) {
        size_t index = 0;
        Source source;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            index = queue_.front();
            queue_.pop_front();
            source = entries_[index].source; // sources never change once made
        }
        Done d{index, nullptr, {}};
        // Made without the lock, so request() and collect() need not wait for a slow picture.
        std::optional<IndexedPicture> pic = make_source_picture(source, framing_, d.error);
        if (pic) d.record = std::make_shared<const Record>(build_record(*pic));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(d));
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }
}

} // namespace host
