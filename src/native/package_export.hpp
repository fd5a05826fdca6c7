#pragma once
// Turning a unit's export plan into a published native package: the plan is checked, its
// files are downloaded one by one into a staging folder and verified against the plan,
// the public JSON members and the two protected payloads are written, the manifest last,
// all into "<target>.partial", which is synced and renamed onto the target. Whatever
// happens the staging folder goes; a failed export leaves no partial file and the target
// as it was. The cancel flag is read before each download, each day manifest, each payload
// and the manifest.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "host/events.hpp"
#include "native/package_export_source.hpp"
#include "native/protected_transfer.hpp"
#include "records/native/bundle_entries.hpp"
#include "records/native/export_plan.hpp"

namespace corvane::native {

struct NativePackageCounts {
  std::uint64_t files_exported = 0;
  std::uint64_t bytes_exported = 0;
};

struct PackageExportContext {
  NativeExportSource& source;
  host::Events& events;
  const std::atomic<bool>& cancel;
  TransferSettings transfer;
  std::filesystem::path temp_folder;  // where the staging folder goes
};

boost::asio::awaitable<Result<NativePackageCounts>> export_native_package(
    const records::NativeExportPlan& plan, PackageExportContext context,
    std::filesystem::path target, std::string passphrase);

boost::asio::awaitable<Result<NativePackageCounts>> build_native_package(
    const records::NativeExportPlan& plan, PackageExportContext& context,
    const std::filesystem::path& partial, const std::filesystem::path& staging,
    const std::string& passphrase);

// Removes the staging folders ("corvane-native-export-" and 32 lower-case hexadecimal
// digits) in `temp_folder` that exports of killed consoles left: those last changed before
// this process started and not this process's own. Answers how many went.
std::size_t remove_leftover_export_staging(const std::filesystem::path& temp_folder);

// {path = name, source_path = name, size and lower-case SHA-256 of the bytes}.
records::NativeBundleFile make_bundle_file_entry(const std::string& name, std::string_view bytes);

// "trend-server-export-progress" {stage, completed = percent, total = 100, percent}.
void emit_native_export_progress(host::Events& events, std::string_view stage,
                                 std::uint8_t percent);

}  // namespace corvane::native
