/*
 * Registers the commands that list, save, delete, export and import trend templates and keep their
 * device defaults. Most handlers pass straight to the template store in the data folder and turn
 * its result into a command outcome. Export and import first settle a path, through a dialog where
 * one is needed, and a dismissed dialog ends the command before any template file is read or
 * written. Import then reads, checks, renames and restamps the template before storing it.
 */
#include "trend/template_commands.hpp"

#include <algorithm>
#include <chrono>

#include "core/uuid.hpp"
#include "platform/atomic_file.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"
#include "trend/command_support.hpp"
#include "trend/template_dialogs.hpp"

namespace corvane::trend {

using host::CommandCall;
using host::CommandOutcome;
using records::TrendTemplate;

namespace {

// A dismissed dialog. The template dialogs of the page read "cancelled" as no failure;
// the trend exports' own cancel flag answers "Export canceled" instead.
constexpr char k_dialog_export_canceled[] = "Export cancelled";
constexpr char k_dialog_import_canceled[] = "Import cancelled";

// Success answers null, since these commands have no result to return beyond the absence of an
// error.
CommandOutcome done(Status status) {
  if (!status) return host::command_error(status.error());
  return host::Value(nullptr);
}

// A path as text, each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string text;
  std::size_t offset = 0;
  while (offset < raw.size()) {
    const std::size_t begin = offset;
    // `next_code_point` moves `offset` past what it read, and the loop relies on that to end, for
    // ill-formed input as well. `begin` keeps the start so that a well-formed character is copied
    // byte for byte.
    if (records::next_code_point(raw, offset) < 0) {
      text += "\uFFFD";
    } else {
      text.append(raw, begin, offset - begin);
    }
  }
  return text;
}

// Dialogs registered in the call's state come first; the scripted dialog answers when none are
// registered or their `choose` is empty. No value means that the user dismissed the dialog.
std::optional<std::string> choose(CommandCall& call, DialogRequest request) {
  auto dialogs = call.context.state().find<TemplateDialogs>();
  if (dialogs && dialogs->choose) return dialogs->choose(request);
  return scripted_template_dialog(request);
}

CommandOutcome export_trend_template(CommandCall& call) {
  const auto& tmpl = call.args.record<TrendTemplate>("template");
  // Checked before the dialog opens, so the user is not asked for a place for a template that
  // cannot be exported.
  if (auto valid = validate_trend_template(tmpl); !valid) return done(valid);
  std::string proposal = tmpl.name;
  std::replace(proposal.begin(), proposal.end(), ' ', '_');
  auto chosen =
      choose(call, {DialogRequest::Kind::save_file, "Export Template", proposal + ".json"});
  if (!chosen) return host::command_error(k_dialog_export_canceled);
  auto written = platform::write_file_atomically(*chosen, template_file_text(tmpl));
  if (!written) return host::command_error("Failed to write template file: " + written.error());
  return host::Value(path_text(*chosen));
}

CommandOutcome export_trend_templates_batch(CommandCall& call) {
  const auto& templates = call.args.record<std::vector<TrendTemplate>>("templates");
  if (templates.empty()) return host::command_error("No templates to export");
  // The whole list is checked before a folder is asked for, so one invalid template stops the
  // batch before anything is written.
  for (const auto& tmpl : templates)
    if (auto valid = validate_trend_template(tmpl); !valid) return done(valid);
  auto folder =
      choose(call, {DialogRequest::Kind::pick_folder, "Select Folder to Export Templates"});
  if (!folder) return host::command_error(k_dialog_export_canceled);
  auto target = export_templates_to_folder(*folder, templates);
  if (!target) return host::command_error(target.error());
  // Answers the path that the export returned, which need not be the folder the user picked.
  return host::Value(path_text(*target));
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CommandOutcome import_trend_template(CommandCall& call, const DataFolder& data_folder) {
  const std::string mode = call.args.text("mode");
  auto path = call.args.optional_text("filePath");
  // The dialog opens only when the call brought no path of its own.
  if (!path) path = choose(call, {DialogRequest::Kind::open_file, "Import Template"});
  if (!path) return host::command_error(k_dialog_import_canceled);
  auto read = read_template_file(*path);
  if (!read) return host::command_error(read.error());
  // Compared before the store is listed or written, so a template of another mode changes nothing.
  if (read->mode != mode)
    return host::command_error("This template is not compatible with the current mode");
  // The identity fields are set after this step, so the id, times and default flag carried by the
  // file do not reach the store.
  TrendTemplate tmpl = sanitize_imported_template(std::move(*read));
  auto stored = list_trend_templates(data_folder);
  if (!stored) return host::command_error(stored.error());
  // The name is made unique against the templates already stored, which is why the list has to be
  // read first.
  tmpl.name = unique_template_name(tmpl.name, *stored);
  const std::int64_t now = now_ms();
  // The time comes first, then eight characters of a new UUID, as in
  // "template-1700000000000-1a2b3c4d". The suffix tells apart imports made within the same
  // millisecond.
  tmpl.id = "template-" + std::to_string(now) + "-" + new_uuid_v4().substr(0, 8);
  tmpl.created_at = now;
  tmpl.updated_at = now;
  tmpl.is_default = false;
  tmpl.mode = mode;
  if (auto written = write_trend_template(data_folder, tmpl); !written) return done(written);
  // Returns the template as stored, so the caller sees the new id and any changed name.
  return records::to_value(tmpl);
}

CommandOutcome save_template_device_defaults(CommandCall& call, const DataFolder& data_folder) {
  // Converted here by hand so that a value that is not a map of texts answers with the message
  // below. Nothing is written in that case.
  auto defaults =
      records::from_value<std::map<std::string, std::string>>(call.args.value("defaults"));
  if (!defaults)
    return host::command_error("Failed to serialize defaults: " + defaults.error().message());
  return done(write_template_defaults(data_folder, *defaults));
}

}  // namespace

// Each handler that needs the data folder captures its own copy, because the handlers run after
// this function has returned and its parameter is gone.
void register_template_commands(host::CommandRegistry& registry, DataFolder data_folder) {
  registry.add_blocking("get_trend_templates", [data_folder](CommandCall&) {
    return answer(list_trend_templates(data_folder));
  });
  registry.add_blocking("save_trend_template", [data_folder](CommandCall& call) {
    return done(write_trend_template(data_folder, call.args.record<TrendTemplate>("template")));
  });
  registry.add_blocking("delete_trend_template", [data_folder](CommandCall& call) {
    return done(delete_trend_template(data_folder, call.args.text("templateId")));
  });
  registry.add_blocking("get_template_device_defaults", [data_folder](CommandCall&) {
    return answer(read_template_defaults(data_folder));
  });
  registry.add_blocking("save_template_device_defaults", [data_folder](CommandCall& call) {
    return save_template_device_defaults(call, data_folder);
  });
  registry.add_blocking("get_template_storage_folder",
                        [data_folder](CommandCall&) -> CommandOutcome {
                          auto folder = templates_dir(data_folder);
                          if (!folder) return host::command_error(folder.error());
                          return host::Value(path_text(*folder));
                        });
  // The three commands that read or write at a path the user may choose are registered through a
  // separate call. The two exports need no data folder, as their templates arrive with the call.
  registry.add_blocking_on_user_path("export_trend_template", export_trend_template);
  registry.add_blocking_on_user_path("export_trend_templates_batch", export_trend_templates_batch);
  registry.add_blocking_on_user_path("import_trend_template", [data_folder](CommandCall& call) {
    return import_trend_template(call, data_folder);
  });
}

}  // namespace corvane::trend
