/*
 * Reads a ZIP package through libzip and refuses it unless its entries and its manifest agree.
 * open_native_package is the way in: it reads and validates the manifest, compares the entry names
 * with it, and hands back the manifest, its raw bytes and the still open archive.
 * inspect_native_package takes the same path but keeps just a summary. verify_package_files works
 * later from that manifest and archive, one listed file per call. PackageArchive and its Entry own
 * the libzip handles that these functions read through.
 */
#include "native/package_opening.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <unistd.h>
#include <zip.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "native/bundle_checks.hpp"
#include "platform/user_files.hpp"
#include "records/record.hpp"

namespace corvane::native {
namespace {

std::string zip_text(zip_t* archive) { return zip_strerror(archive); }

// zip_fdopen reports failure as a bare code with no archive to ask, so a temporary zip_error_t
// turns it into text. The text is copied before zip_error_fini releases what it may point into.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Reads the whole entry into a buffer reserved at its declared size.
Result<std::vector<std::uint8_t>> read_entry(const PackageArchive& archive, std::uint64_t index,
                                             std::uint64_t declared) {
  auto entry = archive.open(index);
  if (!entry) return Err(std::move(entry).error());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(declared);
  std::uint8_t block[8192];
  for (;;) {
    auto got = (*entry)->read(block, sizeof block);
    if (!got) return Err(std::move(got).error());
    if (*got == 0) return bytes;
    // The declared size is a ceiling checked before each append: with 100 declared and 90 held, a
    // block of 11 fails. An entry that ends early is returned short, which is why
    // verify_package_files compares the size again.
    if (bytes.size() + *got > declared) return Err(std::string("entry is longer than declared"));
    bytes.insert(bytes.end(), block, block + *got);
  }
}

// The suffix includes its slash, so "a/manifest.json" matches and a bare "manifest.json" does not.
bool is_day_manifest_path(std::string_view path) {
  constexpr std::string_view suffix = "/manifest.json";
  return path.size() >= suffix.size() && path.ends_with(suffix);
}

Status check_anonymous_day_manifest(const records::NativeBundleManifest& manifest,
                                    const std::vector<std::uint8_t>& bytes) {
  const auto index = index_anonymous_topics(manifest.topics);
  auto day = records::from_text<records::Manifest>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!day) return Err("Failed to parse anonymous manifest: " + day.error().text());
  for (const auto& topic : day->topics) {
    const auto known = index.find(topic.topic_id);
    if (known == index.end()) return Err("Anonymous manifest references an unknown topic id");
    const std::string& alias = known->second.alias;
    // One differing field fails the whole file. For alias "T7" the topic must be published as
    // "T7", be named "Data Point T7", have type f32 and threshold zero, and leave each optional
    // field unset.
    const bool anonymous = topic.mqtt_topic == alias && topic.name == "Data Point " + alias &&
                           !topic.unit && topic.value_type == "f32" && !topic.category &&
                           !topic.decimals && !topic.topic_json_key &&
                           !std::isnan(topic.cov_threshold) && topic.cov_threshold == 0.0F;
    if (!anonymous) return Err("Anonymous manifest contains unexpected topic metadata");
  }
  return {};
}

}  // namespace

PackageArchive::~PackageArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t PackageArchive::entry_count() const {
  // libzip signals failure with a negative count. Mapping that to 0 makes open_native_package fail
  // at the name comparison, since the expected set holds at least the manifest.
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> PackageArchive::entry_name(std::uint64_t index) const {
  // Raw names are the stored bytes with no character set conversion, so they compare byte for byte
  // with manifest paths.
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return Err(zip_text(archive_));
  return std::string(name);
}

Status PackageArchive::check_openable(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return Err(zip_text(archive_));
  zip_fclose(file);
  return {};
}

Result<std::uint64_t> PackageArchive::locate(std::string_view name) const {
  // A string_view need not end in a NUL, which libzip requires, hence the temporary string.
  const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return Err(std::string(k_zip_not_found));
  return static_cast<std::uint64_t>(index);
}

Result<std::uint64_t> PackageArchive::declared_size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) return Err(zip_text(archive_));
  // libzip flags in `valid` which fields it filled, so `size` has no meaning until its bit is
  // checked.
  if ((stat.valid & ZIP_STAT_SIZE) == 0) return Err(std::string("entry size is unknown"));
  return static_cast<std::uint64_t>(stat.size);
}

Result<std::unique_ptr<PackageArchive::Entry>> PackageArchive::open(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return Err(zip_text(archive_));
  // The Entry owns the handle from here and closes it in its destructor.
  return std::make_unique<Entry>(file);
}

PackageArchive::Entry::~Entry() { zip_fclose(static_cast<zip_file_t*>(file_)); }

Result<std::size_t> PackageArchive::Entry::read(std::uint8_t* buffer, std::size_t size) {
  auto* file = static_cast<zip_file_t*>(file_);
  const zip_int64_t n = zip_fread(file, buffer, size);
  if (n < 0) return Err(std::string(zip_file_strerror(file)));
  return static_cast<std::size_t>(n);
}

std::unordered_map<std::uint16_t, records::AnonymousTopic> index_anonymous_topics(
    const std::vector<records::AnonymousTopic>& topics) {
  std::unordered_map<std::uint16_t, records::AnonymousTopic> index;
  // A repeated topic id keeps the last topic listed. Values are copied, so the index does not
  // depend on the vector afterwards.
  for (const auto& topic : topics) index[topic.topic_id] = topic;
  return index;
}

Result<OpenedNativePackage> open_native_package(const std::string& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return Err("Failed to open Corvane Native Format package: " + opened.error());
  const int fd = opened->release();
  int code = 0;
  // On success libzip takes over the descriptor; on failure it is still ours and has to be closed
  // here.
  zip_t* raw = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (raw == nullptr) {
    ::close(fd);
    return Err("Failed to read Corvane Native Format package: " + zip_error_text(code));
  }
  auto archive = std::make_shared<PackageArchive>(raw);

  const std::string manifest_name(k_bundle_manifest_member);
  auto manifest_index = archive->locate(manifest_name);
  // Lookup, size and a trial opening feed one result, so a failure in any of them is reported as a
  // missing manifest with its own cause attached.
  Result<std::uint64_t> manifest_size = manifest_index
                                            ? archive->declared_size(*manifest_index)
                                            : Result<std::uint64_t>(Err(manifest_index.error()));
  if (manifest_index && manifest_size) {
    if (auto st = archive->check_openable(*manifest_index); !st) manifest_size = Err(st.error());
  }
  if (!manifest_size) {
    return Err("Corvane Native Format package is missing " + manifest_name + ": " +
               manifest_size.error());
  }
  // This must come before read_entry, which reserves the declared size up front. Exactly 4194304
  // bytes still passes.
  if (*manifest_size > k_manifest_size_limit) {
    return Err("Corvane Native Format entry " + manifest_name + " exceeds its size limit");
  }
  auto bytes = read_entry(*archive, *manifest_index, *manifest_size);
  if (!bytes) return Err("Failed to read " + manifest_name + ": " + bytes.error());
  auto manifest = records::from_text<records::NativeBundleManifest>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!manifest) return Err("Failed to parse package manifest: " + manifest.error().text());
  if (auto valid = validate_bundle_manifest(*manifest); !valid) {
    return Err("Invalid Corvane Native Format package: " + std::string(describe(valid.error())));
  }

  std::unordered_set<std::string> names;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto name = archive->entry_name(i);
    if (!name) return Err("Failed to inspect native package entry: " + name.error());
    // Opening each entry here finds one that libzip cannot read before the package is accepted,
    // not when its content is first needed.
    if (auto st = archive->check_openable(i); !st) {
      return Err("Failed to inspect native package entry: " + st.error());
    }
    const bool directory = !name->empty() && (name->back() == '/' || name->back() == '\\');
    // The insert runs last and returns false for a name already seen, so a second entry with the
    // same name ends the opening.
    if (directory || !validate_relative_path(*name) || !names.insert(*name).second) {
      return Err("Native package contains an invalid or duplicate ZIP entry");
    }
  }
  std::unordered_set<std::string> expected;
  for (const auto& file : manifest->files) expected.insert(file.path);
  expected.insert(manifest->viewer_payload.path);
  expected.insert(manifest->support_payload.path);
  expected.insert(manifest_name);
  // Set equality works both ways and ignores order: an extra entry fails just as a missing one
  // does.
  if (names != expected) return Err("Native package ZIP entries do not match its manifest");

  return OpenedNativePackage{std::move(*manifest), std::move(archive), std::move(*bytes)};
}

Result<records::NativeBundleInfo> inspect_native_package(const std::string& path) {
  auto opened = open_native_package(path);
  if (!opened) return Err(std::move(opened).error());
  // The summary is built from `opened`, which holds the only reference to the archive, so
  // returning closes the package.
  const auto& m = opened->manifest;
  return records::NativeBundleInfo{m.bundle_id, m.source_alias, m.version,
                                   m.capabilities.includes_alarm_history,
                                   m.capabilities.includes_audit_history};
}

Result<std::vector<std::uint8_t>> verify_package_files(
    const records::NativeBundleManifest& manifest, PackageArchive& archive,
    const records::NativeBundleFile& file) {
  auto index = archive.locate(file.path);
  // A failed trial opening is folded into `index`, so an unreadable entry and an absent one give
  // the same kind of error.
  if (index) {
    if (auto st = archive.check_openable(*index); !st) index = Err(st.error());
  }
  if (!index) return Err("Native package is missing a listed file: " + index.error());
  auto declared = archive.declared_size(*index);
  // Comparing sizes first rejects a mismatch without reading, and means the buffer is reserved at
  // the size the manifest lists.
  if (!declared || *declared != file.size_bytes) {
    return Err("Native package file failed integrity verification");
  }
  auto bytes = read_entry(archive, *index, *declared);
  if (!bytes) return Err("Failed to read native package entry: " + bytes.error());
  // The size is checked again on the bytes really read: 100 declared but 60 delivered passes the
  // earlier test and fails here.
  if (bytes->size() != file.size_bytes || hex_encode(crypto::sha256(*bytes)) != file.sha256) {
    return Err("Native package file failed integrity verification");
  }
  // The topic check parses the content, so it waits until the digest has matched.
  if (is_day_manifest_path(file.path)) {
    if (auto st = check_anonymous_day_manifest(manifest, *bytes); !st) return Err(st.error());
  }
  return bytes;
}

}  // namespace corvane::native
