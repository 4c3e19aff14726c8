#include "export/sheets/sheet_rows.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
#include "base/usable_cores.hpp"
#include "data/clip.hpp"
#include "export/image/thumbnailer.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

namespace {

void put_cell(RgbaImage& image, PixelRect rect, const std::vector<std::uint8_t>& pixels) {
    for (std::uint32_t v = 0; v < rect.height; ++v)
        std::copy_n(&pixels[std::size_t{v} * rect.width * 4], std::size_t{rect.width} * 4, image.at(rect.x, rect.y + v));
}

// Asks the shared flag whether to stop: the workers' control. The caller's own control
// is asked only on its thread (AskingCaller), which raises the flag for everyone.
class StopFlag final : public DecodeControl {
public:
    explicit StopFlag(std::atomic<bool>& stop) : stop_(stop) {}
    bool should_stop() override { return stop_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool>& stop_;
};

// The calling thread's control: asks the caller's, and raises the shared flag when
// that says stop.
class AskingCaller final : public DecodeControl {
public:
    AskingCaller(DecodeControl& caller, std::atomic<bool>& stop) : caller_(caller), stop_(stop) {}
    bool should_stop() override {
        if (!stop_.load(std::memory_order_relaxed) && caller_.should_stop()) stop_ = true;
        return stop_.load(std::memory_order_relaxed);
    }

private:
    DecodeControl& caller_;
    std::atomic<bool>& stop_;
};

// The thumbnails, row by row: each worker takes the next row not taken and reads its
// drawings in position order through a reader of its own (readers are not
// thread-safe), so a layer is read by one reader, the way its SRAW frames reference
// earlier ones. Rows share nothing but the sheet's pixels, each cell written by one
// worker. Decoding reads a layer without changing it (its buffers' caches, its entries,
// the empty frame made once under a once_flag), and scratch buffers are per thread.
class SheetWork {
public:
    SheetWork(const SheetRowsInput& in, std::vector<ThumbJob>& jobs, RgbaImage& image)
        : in_(in), jobs_(jobs), image_(image), lines_(jobs.size()), errors_(jobs.size()) {
        std::size_t rows = 0;
        for (const ThumbJob& job : jobs) rows = std::max(rows, job.row + 1);
        row_jobs_.resize(rows);
        for (std::size_t j = 0; j < jobs.size(); ++j) row_jobs_[jobs[j].row].push_back(j);
        std::erase_if(row_jobs_, [](const std::vector<std::size_t>& row) { return row.empty(); });
    }

    std::size_t rows() const noexcept { return row_jobs_.size(); }

    // Makes the thumbnails on up to `threads` threads, this one among them, their
    // readers and what the workers hold besides within `budget`. Returns the stored
    // frames decoded. The lines the decodes say go to this thread's sink job by job in
    // the jobs' order, up to the first job that failed; that job's exception is
    // rethrown, or decode_stopped when `control` asked to stop. Returns or throws only
    // once no worker runs.
    std::size_t run(std::size_t threads, std::size_t budget, DecodeControl& control) {
        // Beyond what its reader keeps, a worker holds about four frames: the one it
        // averages (its reader keeps the newest whatever the budget), the one it decodes,
        // that frame's blocks waiting for the frames they reference, and the inflated
        // data they come from. They count against the budget, and there are no more
        // workers than leave each reader at least that much to keep.
        const std::optional<std::size_t> frame_bytes = checked_frame_bytes(in_.frame_width, in_.frame_height);
        const std::size_t in_flight = frame_bytes && *frame_bytes <= SIZE_MAX / 8 ? 4 * *frame_bytes : SIZE_MAX / 2;
        threads = std::min(threads, budget / (2 * std::max<std::size_t>(in_flight, 1)));
        threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, rows()));
        const std::size_t share = budget / threads;
        readers_budget_ = share > in_flight ? share - in_flight : 0;
        std::vector<std::thread> others;
        {
            // Whatever leaves this scope, the workers are told to stop and joined first.
            struct Joiner {
                std::vector<std::thread>& threads;
                std::atomic<bool>& stop;
                ~Joiner() {
                    if (std::uncaught_exceptions() > 0) stop = true;
                    for (std::thread& t : threads) t.join();
                }
            } joiner{others, stop_};
            for (std::size_t i = 1; i < threads; ++i) {
                {
                    const std::lock_guard lock(mutex_);
                    ++running_;
                }
                try {
                    others.emplace_back([this] {
                        StopFlag flag(stop_);
                        work(flag);
                        finished();
                    });
                } catch (const std::system_error&) {
                    finished();  // no thread to be had: fewer workers
                    break;
                }
            }
            AskingCaller asking(control, stop_);
            work(asking);
            // The other rows' workers may read on: the caller is still asked meanwhile.
            std::unique_lock lock(mutex_);
            while (running_ > 0) {
                if (done_.wait_for(lock, std::chrono::milliseconds(20), [this] { return running_ == 0; })) break;
                lock.unlock();
                (void)asking.should_stop();
                lock.lock();
            }
        }
        const auto failed = std::find_if(errors_.begin(), errors_.end(), [](const auto& e) { return e != nullptr; });
        const auto shown = static_cast<std::size_t>(failed - errors_.begin()) + (failed != errors_.end() ? 1 : 0);
        for (std::size_t j = 0; j < shown; ++j) lines_[j].replay(current_sink());
        if (failed != errors_.end()) std::rethrow_exception(*failed);
        if (stop_.load()) throw decode_stopped();
        return decodes_.load();
    }

private:
    void finished() {
        const std::lock_guard lock(mutex_);
        --running_;
        done_.notify_all();
    }

    // Takes rows until none is left or the work stops; never throws.
    void work(DecodeControl& control) noexcept {
        std::optional<FrameReader> reader;
        std::optional<Thumbnailer> thumbnailer;
        try {
            reader.emplace(readers_budget_);
            thumbnailer.emplace(in_.frame_width, in_.frame_height, in_.thumb_width, in_.thumb_height, in_.filter);
        } catch (...) {
            fail(0, std::current_exception());
            return;
        }
        for (std::size_t r = next_row_++; r < rows() && !stop_.load(); r = next_row_++) {
            LastGrid last;
            Layer& layer = *in_.clip.layers[in_.layer_indexes[jobs_[row_jobs_[r].front()].row]];
            for (const std::size_t j : row_jobs_[r]) {
                ThumbJob& job = jobs_[j];
                try {
                    std::shared_ptr<const Frame> frame;
                    {
                        const ScopedSink sink(lines_[j]);
                        frame = reader->read(layer, job.position, control);
                    }
                    if (!frame) continue;
                    // Each job has a cell of its own: no two workers write the same pixels.
                    put_cell(image_, job.rect, thumbnailer->make(frame, last));
                    job.made = true;
                } catch (const decode_stopped&) {
                    break;
                } catch (...) {
                    fail(j, std::current_exception());
                    break;
                }
            }
            // Nothing of a finished layer is read again.
            reader->forget(layer);
        }
        decodes_ += reader->decodes();
    }

    void fail(std::size_t job, std::exception_ptr error) noexcept {
        const std::lock_guard lock(mutex_);
        if (!errors_[job]) errors_[job] = std::move(error);
        stop_ = true;
    }

    const SheetRowsInput& in_;
    std::vector<ThumbJob>& jobs_;
    RgbaImage& image_;
    std::vector<std::vector<std::size_t>> row_jobs_;  // job indexes of each row with jobs, in position order
    std::vector<CollectingSink> lines_;               // per job
    std::vector<std::exception_ptr> errors_;          // per job
    std::size_t readers_budget_ = 0;
    std::atomic<std::size_t> next_row_{0};
    std::atomic<std::size_t> decodes_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;  // other workers, under mutex_
};

}  // namespace

std::size_t max_sheet_threads() { return usable_cores(); }

std::size_t make_sheet_rows(const SheetRowsInput& in, std::vector<ThumbJob>& jobs, RgbaImage& image,
                            std::size_t threads, std::size_t budget, DecodeControl& control) {
    SheetWork work(in, jobs, image);
    return work.run(std::min(threads, max_sheet_threads()), budget, control);
}
