/*
 * Wires the native area into the host: package commands, dataset commands, the file-mode reader,
 * and the import and export commands. The import command receives two functions from here, one
 * that finds the data folder and one that unlocks a package. Unlocking yields the manifest and
 * records at once, while the listed files stay in the archive behind a callback that reads them
 * one by one.
 */
#include "native/native_area.hpp"

#include <string>

#include "core/crypto/secure_bytes.hpp"

#include "native/dataset_commands.hpp"
#include "native/dataset_import_command.hpp"
#include "native/file_mode_reader.hpp"
#include "native/package_commands.hpp"
#include "native/package_export_command.hpp"
#include "native/package_opening.hpp"
#include "native/package_unlock.hpp"
#include "native/protected_stream.hpp"
#include "platform/app_folders.hpp"

namespace corvane::native {

namespace {

// Passed to the registrations as a function, not as a resolved path, so an unresolvable folder
// surfaces as an error from this call.
Result<std::filesystem::path> app_data_folder() {
  if (auto folder = platform::data_folder()) return *folder;
  return Err(std::string(
      "could not resolve the application data folder (neither XDG_DATA_HOME nor HOME)"));
}

// The package unlocked with the user's passphrase (the default one when it is blank), its
// listed files read and verified from the open archive as the import asks for them.
Result<NativePackageContents> unlock_for_import(const std::string& path,
                                                const std::string& passphrase) {
  std::string chosen = default_native_passphrase(passphrase);
  auto unlocked = unlock_native_package(path, chosen);
  // Wiped before the result is looked at, so that a failed unlock clears this copy of the
  // passphrase too.
  crypto::secure_wipe(chosen.data(), chosen.capacity());
  if (!unlocked) return Err(unlocked.error());
  NativePackageContents contents;
  // Copied, not moved: the callback below takes over the original, so this line has to stay ahead
  // of it.
  contents.manifest = unlocked->manifest;
  contents.manifest_sha256 = unlocked->manifest_sha256;
  contents.records = {std::move(unlocked->records.topics), std::move(unlocked->records.alarms),
                      std::move(unlocked->records.audits)};
  // The closure owns its manifest and holds its own handle on the archive, because `unlocked` is
  // gone by the time the import asks for a file.
  contents.read_file = [manifest = std::move(unlocked->manifest),
                        archive = unlocked->archive](const records::NativeBundleFile& file) {
    return verify_package_files(manifest, *archive, file);
  };
  return contents;
}

}  // namespace

void register_native_area(host::AreaContext& context, host::CommandRegistry& registry) {
  register_package_commands(registry);
  register_native_dataset_commands(context, registry, app_data_folder);
  register_file_mode_reader(context, app_data_folder);
  register_native_import_command(registry, app_data_folder, unlock_for_import);
  register_package_export_command(context, registry);
}

}  // namespace corvane::native
