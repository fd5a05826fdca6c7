/*
 * Builds a native package from an export plan and publishes it by renaming a finished partial file
 * onto the target. export_native_package does the work around the build: it checks the plan,
 * claims the partial and staging paths, awaits build_native_package and cleans up whatever the
 * result. The build adds members to one zip writer in a fixed order and collects file entries
 * along the way, because the bundle manifest written last lists them with sizes and digests.
 * WorkFiles covers the case where the coroutine is destroyed before it gets to its own cleanup.
 */
#include "native/package_export.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "native/bundle_checks.hpp"
#include "native/errno_text.hpp"
#include "native/export_canceled.hpp"
#include "native/package_zip_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/stale_temp_files.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/record.hpp"
#include "trend/trend_progress_events.hpp"

namespace corvane::native {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view k_staging_prefix = "corvane-native-export-";

void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes the partial file: a regular file of that name, nothing else.
void remove_partial(const fs::path& partial) {
  // symlink_status looks at the name itself and does not follow it, so a link to a regular file
  // counts as a link and stays.
  std::error_code error;
  if (fs::symlink_status(partial, error).type() == fs::file_type::regular)
    fs::remove(partial, error);
}

// The test runs before the addition because unsigned overflow wraps: with total at UINT64_MAX - 5
// and more at 10, 10 > 5 gives UINT64_MAX instead of 4.
std::uint64_t add_saturating(std::uint64_t total, std::uint64_t more) {
  return more > UINT64_MAX - total ? UINT64_MAX : total + more;
}

std::string strip_leading_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  return std::string(text);
}

// Whole mebibytes, rounded down: 5,767,168 bytes (5.5 MiB) gives "5", and anything below 1,048,576
// gives "0".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

// An export that never ends (its task dropped with a stopped runtime) still takes its
// staging folder and partial file along; one that ends removes them itself.
class WorkFiles {
 public:
  WorkFiles(fs::path partial, fs::path staging)
      : partial_(std::move(partial)), staging_(std::move(staging)) {}
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles() {
    if (!ended_) {
      remove_tree_quietly(staging_);
      remove_partial(partial_);
    }
  }
  // Called once the staging folder has been dealt with; from then on the partial file is the
  // export's own to remove or rename.
  void ended() { ended_ = true; }

 private:
  fs::path partial_;
  fs::path staging_;
  bool ended_ = false;
};

}  // namespace

void emit_native_export_progress(host::Events& events, std::string_view stage,
                                 std::uint8_t percent) {
  trend::emit_trend_progress(events, stage, percent, 100);
}

records::NativeBundleFile make_bundle_file_entry(const std::string& name, std::string_view bytes) {
  return {name, name, bytes.size(), hex_encode(crypto::sha256(crypto::as_bytes(bytes)))};
}

// Fills the partial file and reports the counts; after an error it leaves the partial file and
// what remains in staging to its caller. The order is plan files, topic registry, day manifests,
// viewer and support payloads, then the bundle manifest.
asio::awaitable<Result<NativePackageCounts>> build_native_package(
    const records::NativeExportPlan& plan, PackageExportContext& context, const fs::path& partial,
    const fs::path& staging, const std::string& passphrase) {
  auto writer = PackageZipWriter::create(partial);
  if (!writer) co_return Err(std::move(writer).error());
  std::vector<records::NativeBundleFile> files;
  std::uint64_t total = 0;
  std::optional<long> last_percent;
  const std::size_t n = plan.files.size();

  for (std::size_t i = 0; i < n; ++i) {
    if (context.cancel.load()) co_return Err(std::string(k_export_canceled));
    // Downloads take up the first 70 percent: with 8 files, i = 3 gives 0.375 * 70 = 26.25, so 26.
    // With 200 files, i = 1 gives 0.35, which rounds to 0 again and sends no second event.
    const long percent =
        std::lround(std::min(static_cast<double>(i) / static_cast<double>(n), 1.0) * 70);
    if (last_percent != percent) {
      emit_native_export_progress(context.events, "Downloading trends",
                                  static_cast<std::uint8_t>(percent));
      last_percent = percent;
    }
    const auto& entry = plan.files[i];
    const std::string source_path = strip_leading_slashes(entry.source_path);
    const fs::path download = staging / ("download-" + std::to_string(i) + ".tmp");
    auto downloading = context.source.download_native_file(
        "/native-export/files/" + source_path + "?bundle_id=" + plan.bundle_id, source_path,
        download);
    auto fetched = co_await std::move(downloading);
    if (!fetched) co_return Err(std::move(fetched).error());
    // Size and digest must match the plan before the file enters the zip, since its plan entry is
    // copied unchanged into the manifest.
    if (fetched->size_bytes != entry.size_bytes || fetched->sha256 != entry.sha256) {
      co_return Err(std::string("Native trend file failed integrity verification"));
    }
    if (auto st = writer->add_file(entry.path, download); !st) co_return Err(st.error());
    total = add_saturating(total, fetched->size_bytes);
    // Removed at once, so the downloads do not pile up in staging to the size of the whole export.
    remove_tree_quietly(download);
    files.push_back(entry);
  }

  const std::string registry = records::write_topic_registry(plan.topics);
  const std::string registry_name(k_topic_registry_member);
  if (auto st = writer->add_member(registry_name, crypto::as_bytes(registry)); !st) {
    co_return Err(st.error());
  }
  files.push_back(make_bundle_file_entry(registry_name, registry));
  total = add_saturating(total, registry.size());

  for (const auto& day : plan.manifests) {
    if (context.cancel.load()) co_return Err(std::string(k_export_canceled));
    const std::string name = std::string(k_public_data_prefix) + day.date + "/manifest.json";
    const std::string text = records::to_indented(day);
    if (auto st = writer->add_member(name, crypto::as_bytes(text)); !st) co_return Err(st.error());
    files.push_back(make_bundle_file_entry(name, text));
    total = add_saturating(total, text.size());
  }

  const records::NativePayloadRequest request{plan.bundle_id, plan.created_at,
                                              plan.support_recipient,
                                              plan.capabilities.includes_audit_history};
  struct Payload {
    const char* endpoint;
    const char* stage;
    const char* staged;
    std::string_view member;
    std::uint8_t percent;
  };
  // The order is relied on further down: index 0 fills the manifest's viewer fields and index 1
  // its support fields.
  const Payload payloads[] = {
      {"/native-export/viewer", "Protecting viewer data", "viewer.age", k_viewer_payload_member,
       70},
      {"/native-export/support", "Protecting support data", "support.age", k_support_payload_member,
       85},
  };
  ProtectedPayload protected_payloads[2];
  for (int p = 0; p < 2; ++p) {
    const Payload& payload = payloads[p];
    if (context.cancel.load()) co_return Err(std::string(k_export_canceled));
    emit_native_export_progress(context.events, payload.stage, payload.percent);
    const fs::path staged = staging / payload.staged;
    auto& events = context.events;
    // The stage text and percent are copied into the callback; only the event sink is held by
    // reference. Byte reports change the text, as in "Protecting viewer data (12 MB)", while the
    // percent stays at 70 or 85.
    auto progress = [&events, stage = std::string(payload.stage),
                     percent = payload.percent](std::uint64_t bytes) {
      emit_native_export_progress(events, stage + " (" + megabytes(bytes) + " MB)", percent);
    };
    auto transferring = protected_native_transfer(context.source, payload.endpoint, staged,
                                                  passphrase, request, progress, context.transfer);
    auto sealed = co_await std::move(transferring);
    if (!sealed) co_return Err(std::move(sealed).error());
    if (auto st = writer->add_file(payload.member, staged); !st) co_return Err(st.error());
    remove_tree_quietly(staged);
    total = add_saturating(total, sealed->size_bytes);
    protected_payloads[p] = std::move(*sealed);
  }

  auto manifest =
      records::create_native_bundle_manifest(plan.bundle_id, plan.created_at, plan.source_alias,
                                             plan.capabilities, plan.support_recipient);
  manifest.topics = plan.topics;
  // The list is complete here. The payloads are recorded in their own fields, and the manifest
  // cannot list its own digest.
  manifest.files = std::move(files);
  manifest.viewer_payload.size_bytes = protected_payloads[0].size_bytes;
  manifest.viewer_payload.sha256 = protected_payloads[0].sha256;
  manifest.support_payload.size_bytes = protected_payloads[1].size_bytes;
  manifest.support_payload.sha256 = protected_payloads[1].sha256;
  if (auto valid = validate_bundle_manifest(manifest); !valid) {
    co_return Err("Native package validation failed: " + std::string(describe(valid.error())));
  }
  const std::string manifest_text = records::to_indented(manifest);
  // Last look at the flag: a cancel that comes later no longer stops the export.
  if (context.cancel.load()) co_return Err(std::string(k_export_canceled));
  emit_native_export_progress(context.events, "Finalizing package", 97);
  if (auto st = writer->add_member(std::string(k_bundle_manifest_member),
                                   crypto::as_bytes(manifest_text));
      !st) {
    co_return Err(st.error());
  }
  total = add_saturating(total, manifest_text.size());
  auto finishing = context.transfer.runtime.run_blocking([&writer] { return writer->finish(); });
  if (auto st = co_await std::move(finishing); !st) co_return Err(st.error());
  emit_native_export_progress(context.events, "Complete", 100);
  // The list lacks the two payloads and the bundle manifest, hence 3 more: 10 plan files and 2
  // days give 10 + 1 + 2 = 13 entries and 16 files. The byte total sums the members' contents, not
  // the size of the zip.
  co_return NativePackageCounts{manifest.files.size() + 3, total};
}

std::size_t remove_leftover_export_staging(const fs::path& temp_folder) {
  return platform::remove_leftover_temp_folders(temp_folder, [](std::string_view entry) {
    if (!entry.starts_with(k_staging_prefix)) return false;
    entry.remove_prefix(k_staging_prefix.size());
    return entry.size() == 32 && std::all_of(entry.begin(), entry.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  });
}

asio::awaitable<Result<NativePackageCounts>> export_native_package(
    const records::NativeExportPlan& plan, PackageExportContext context, fs::path target,
    std::string passphrase) {
  // Checked before anything touches the disk, as the bundle id becomes part of a folder name.
  if (auto valid = validate_export_plan(plan); !valid) {
    co_return Err("Invalid native export plan: " + std::string(describe(valid.error())));
  }
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) co_return Err("Failed to create native export directory: " + error.message());
  const fs::path partial = target.string() + ".partial";
  const fs::path staging = context.temp_folder / (std::string(k_staging_prefix) + plan.bundle_id);
  const platform::TempFileInUse staging_in_use(staging);
  // The partial file of an export killed on the way goes (no other native export of this
  // process runs). What else bears its name, a folder or a link, stays, and this export
  // stops before it would write through it.
  remove_partial(partial);
  // Only a missing name lets the export go on. file_type::none means the status itself could not
  // be read, so that error is reported; anything found is reported as EEXIST.
  if (const auto there = fs::symlink_status(partial, error).type();
      there != fs::file_type::not_found)
    co_return Err("Failed to create native package: " +
                  errno_text(there == fs::file_type::none ? error.value() : EEXIST));
  remove_tree_quietly(staging);
  // Declared before the folder is created, so a failed or half-done creation is cleaned up as
  // well.
  WorkFiles work_files(partial, staging);
  fs::create_directories(staging, error);
  if (error) co_return Err("Failed to create native export staging directory: " + error.message());
  // Held while the export works, however long it waits on the unit: consoles started since
  // sweep the shared temporary folder too.
  const platform::WorkFolderInUse staging_locked(staging);

  auto building = build_native_package(plan, context, partial, staging, passphrase);
  // The result is kept and not examined until the passphrase is wiped and staging removed, so both
  // happen after a failed build too.
  auto built = co_await std::move(building);
  crypto::secure_wipe(passphrase.data(), passphrase.capacity());
  auto cleaning =
      context.transfer.runtime.run_blocking([staging] { remove_tree_quietly(staging); });
  co_await std::move(cleaning);
  work_files.ended();
  if (!built) {
    remove_partial(partial);
    co_return Err(std::move(built).error());
  }
  // The partial file lies in the target's own folder, so the rename stays within one directory and
  // puts the finished package in place of an existing target file without copying.
  fs::rename(partial, target, error);
  if (error) {
    remove_partial(partial);
    co_return Err("Failed to finalize native package: " + error.message());
  }
  // The rename itself is made durable; a failure here no longer undoes the export.
  (void)platform::sync_folder(parent);
  co_return *built;
}

}  // namespace corvane::native
