/*
 * Runs one payload transfer as two halves joined by a queue: a protection job on a blocking thread
 * and a coroutine that posts the request and feeds the body in. An Attempt starts its job on
 * construction; `run` waits for readiness before posting, so a job that cannot start costs no
 * request. Both ways out, `end` and `end_early`, close the sender, wait for the job and only then
 * touch the file. protected_native_transfer repeats this with a fresh Attempt, and a fresh queue,
 * until one succeeds, the runtime stops or the attempts run out.
 */
#include "native/protected_transfer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>

#include <boost/asio/post.hpp>

#include "auth/auth_errors.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "native/export_canceled.hpp"
#include "native/protected_stream.hpp"
#include "records/record.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;

// Also a marker: `end` compares against this text to prefer the job's own error over it.
constexpr std::string_view stopped = "native stream protection stopped";
constexpr std::uint64_t progress_step = 1024 * 1024;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The size and digest of the finished file.
Result<ProtectedPayload> measure(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("open encrypted metadata: " + std::string(std::strerror(errno)));
  crypto::Sha256 digest;
  std::vector<char> block(65536);
  std::uint64_t count = 0;
  // The last, short read sets the end flag but its bytes still count: 100000 bytes arrive as
  // 65536, then 34464.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return Err("read encrypted metadata: " + std::string(std::strerror(errno)));
    digest.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), got));
    count += got;
  }
  return ProtectedPayload{hex_encode(digest.finish()), count};
}

// The protection job's outcome, or why it ended abnormally.
struct JobEnd {
  // Set when the job returned, with an error or not; empty when it threw, and then `abnormal` has
  // the reason.
  std::optional<Status> status;
  std::string abnormal;
};

class Attempt {
 public:
  Attempt(NativeExportSource& source, const TransferSettings& settings,
          const std::filesystem::path& output, const std::string& passphrase)
      : source_(source), settings_(settings), output_(output) {
    // Holds its own copies, not `this`: the destructor does not wait, so the job can outlive the
    // attempt.
    auto job = [queue = queue_, output, secret = crypto::SecureBytes::from_text(passphrase),
                work_factor = settings.work_factor,
                done = std::make_shared<std::promise<Status>>(std::move(promise_))]() mutable {
      try {
        done->set_value(
            protect_native_stream_blocking(output, std::move(secret), queue, work_factor));
      } catch (...) {
        // Without this a producer waiting for readiness or for room would hang after a throw.
        queue->close_receiver();
        done->set_exception(std::current_exception());
      }
    };
    job_ = promise_future_;
    // A stopped runtime never resumes this attempt: the job must not wait for it.
    stop_ = settings.runtime.on_stop([queue = queue_] { queue->abandon(); });
    asio::post(settings.runtime.blocking_executor(), std::move(job));
  }
  // Dropped before its end (its export's task destroyed), the attempt lets its job go.
  ~Attempt() { queue_->abandon(); }
  // A copy would share queue_ and abandon it when destroyed.
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Whether the attempt's producer went away under it (the runtime stopped).
  bool abandoned() const { return queue_->abandoned(); }

  asio::awaitable<Result<ProtectedPayload>> run(
      const std::string& path, const std::string& body,
      const std::function<void(std::uint64_t)>& progress) {
    auto queue = queue_;
    auto waiting = settings_.runtime.run_blocking([queue] { return queue->wait_ready_blocking(); });
    const bool ready = co_await std::move(waiting);
    if (!ready) co_return co_await end(std::nullopt, true);

    // The sink runs where the client delivers the body; it only counts, reports and hands
    // the bytes to the protection, waiting while the queue is full.
    struct Stream {
      std::uint64_t total = 0;
      bool begun = false;
      std::optional<std::string> producer_error;
    };
    auto stream = std::make_shared<Stream>();
    PayloadSink sink = [stream, queue, &progress](crypto::ByteView piece) -> Status {
      if (!stream->begun) {
        stream->begun = true;
        progress(0);
      }
      if (piece.empty()) return {};
      const std::uint64_t old = stream->total;
      // Saturates instead of wrapping, so an absurd size still trips the limit below. Progress
      // fires on crossing a MiB: 1048000 plus 600 bytes gives 1048600, and the quotient goes from
      // 0 to 1. A piece spanning several MiB reports once.
      stream->total = piece.size() > UINT64_MAX - old ? UINT64_MAX : old + piece.size();
      if (old / progress_step != stream->total / progress_step) progress(stream->total);
      if (stream->total > k_payload_body_limit) {
        stream->producer_error = "native stream exceeds the supported " +
                                 std::to_string(k_payload_body_limit) + " byte limit";
        return Err(*stream->producer_error);
      }
      crypto::SecureBytes bytes(piece);
      auto pushed = queue->try_push(bytes);
      if (pushed == PayloadChunkQueue::Push::full) pushed = queue->push_blocking(bytes);
      if (pushed == PayloadChunkQueue::Push::receiver_gone) {
        stream->producer_error = std::string(stopped);
        return Err(std::string(stopped));
      }
      return {};
    };
    auto posting = source_.post_payload(path, body, std::move(sink));
    auto status = co_await std::move(posting);
    // The sink's own reason comes before the status of the request it broke off.
    if (stream->producer_error) co_return co_await end(std::move(stream->producer_error), false);
    if (!status) {
      // No response at all, or a body that broke off.
      if (!stream->begun) co_return co_await end_early(status.error());
      co_return co_await end(std::move(status).error(), false);
    }
    if (*status < 200 || *status > 299) {
      co_return co_await end_early(auth::http_status_message(*status));
    }
    // A success whose body never reached the sink still reports its start.
    if (!stream->begun) progress(0);
    co_return co_await end(std::nullopt, false);
  }

 private:
  asio::awaitable<JobEnd> wait_job() {
    // future.get() blocks, hence the blocking pool; it also rethrows what the job threw, which
    // becomes `abnormal`.
    auto future = job_;
    auto waiting = settings_.runtime.run_blocking([future]() -> JobEnd {
      try {
        return JobEnd{future.get(), {}};
      } catch (const std::exception& failure) {
        return JobEnd{std::nullopt, failure.what()};
      } catch (...) {
        return JobEnd{std::nullopt, "unknown failure"};
      }
    });
    co_return co_await std::move(waiting);
  }

  // A failure before any body was read: the job is stopped and disregarded.
  asio::awaitable<Result<ProtectedPayload>> end_early(std::string error) {
    queue_->close_sender();
    // Awaited although the outcome is dropped: the job may still have output_ open, and the next
    // attempt writes to the same path.
    auto waiting = wait_job();
    (void)co_await std::move(waiting);
    remove_quietly(output_);
    co_return Err(std::move(error));
  }

  asio::awaitable<Result<ProtectedPayload>> end(std::optional<std::string> producer_error,
                                                bool never_ready) {
    // While the job is still reading, waiting before closing would never end.
    queue_->close_sender();
    auto waiting = wait_job();
    JobEnd job = co_await std::move(waiting);
    if (!job.status) co_return Err("native stream protection task failed: " + job.abnormal);
    // Nothing was posted, so even a job that succeeded has no payload to show.
    if (never_ready && *job.status) producer_error = std::string(stopped);
    // After a broken body the job sees an ordinary end of input and may succeed on a truncated
    // stream, so the producer's error decides and the file goes.
    if (producer_error) {
      remove_quietly(output_);
      // `stopped` only says that the job quit; with a write error, say, the job's own message is
      // the one returned.
      if (*producer_error == stopped && !*job.status) co_return Err(job.status->error());
      co_return Err(std::move(*producer_error));
    }
    if (!*job.status) {
      remove_quietly(output_);
      co_return Err(job.status->error());
    }
    auto measuring = settings_.runtime.run_blocking([output = output_] { return measure(output); });
    co_return co_await std::move(measuring);
  }

  NativeExportSource& source_;
  TransferSettings settings_;
  std::filesystem::path output_;
  std::shared_ptr<PayloadChunkQueue> queue_ = std::make_shared<PayloadChunkQueue>();
  // Must stay declared before promise_future_, whose initializer takes the future from it; the
  // constructor body then moves it into the job.
  std::promise<Status> promise_;
  std::shared_future<Status> promise_future_ = promise_.get_future().share();
  std::shared_future<Status> job_;
  Runtime::StopRegistration stop_;
};

}  // namespace

asio::awaitable<Result<ProtectedPayload>> protected_native_transfer(
    NativeExportSource& source, std::string path, std::filesystem::path output_path,
    std::string passphrase, records::NativePayloadRequest request,
    std::function<void(std::uint64_t)> progress, TransferSettings settings) {
  std::string key = default_native_passphrase(std::move(passphrase));
  const std::string body = records::to_compact(request);
  std::string error;
  for (int attempt = 1; attempt <= k_transfer_attempts; ++attempt) {
    Attempt one(source, settings, output_path, key);
    auto running = one.run(path, body, progress);
    auto result = co_await std::move(running);
    // `one` is still alive, so abandoned() can only mean a stopped runtime here; that ends the
    // retries, and whatever error came is reported as canceled.
    if (result || one.abandoned()) {
      crypto::secure_wipe(key.data(), key.capacity());
      if (!result) co_return Err(std::string(k_export_canceled));
      co_return result;
    }
    error = std::move(result).error();
    if (attempt < k_transfer_attempts) {
      auto pause = settings.clock.sleep_for(
          auth::retry_backoff_delay(static_cast<std::uint64_t>(attempt), error));
      co_await std::move(pause);
    }
  }
  crypto::secure_wipe(key.data(), key.capacity());
  co_return Err("Native protected transfer failed on attempt " +
                std::to_string(k_transfer_attempts) + "/" + std::to_string(k_transfer_attempts) +
                ": " + error);
}

}  // namespace corvane::native
