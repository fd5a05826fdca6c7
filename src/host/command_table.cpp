// The contract between the pages and the back end: every command name, the
// arguments it reads from the call's object (key and kind, in reading order), where
// it runs, what it answers and which area handles it. Generated once from the
// command list and kept by hand since; keep it sorted by name. A record argument names
// its record's type, whose codec reads it.

#include "host/command_table.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/groups_export.hpp"
#include "records/history/history_query.hpp"
#include "records/history/history_requests.hpp"
#include "records/monitoring_preset.hpp"
#include "records/native/native_commands.hpp"
#include "records/trend/log_csv_export.hpp"
#include "records/trend/trend_requests.hpp"
#include "records/trend_template.hpp"
#include "records/widgets.hpp"

namespace corvane::host {
namespace {

using K = ArgKind;

// Marks an argument whose value must stay out of a rejection text. The spec arrives by value, so
// the flag is set on a copy, and being constexpr the call can sit inside the constant arrays
// below. read_args stores a marked argument like an unmarked one. The flag counts when reading
// fails: the message then goes through without_values, so a text holding "integer `1234`" keeps
// just the word "integer", while the key and the command's name still show.
constexpr ArgSpec secret(ArgSpec arg) {
  // Setting this one field by name leaves key, kind, optional flag and record reader as the entry
  // wrote them, so the mark combines freely with an optional or a record argument.
  arg.secret = true;
  return arg;
}

// An entry gives key, kind, optional flag and, for records, the reader. With K::record or
// K::record_list the reader is required: check_value throws std::logic_error when it is null. The
// type named here is also the one the handler must ask for, as
// `record<records::AddDevicePayload>("payload")`, because std::any_cast matches the exact type and
// another one throws during the call.
constexpr ArgSpec args_add_device[] = {
    {"payload", K::record, false, &record_arg<records::AddDevicePayload>},
};
// The mark covers the record as a whole. Its reader returns one message, and the quoted values in
// that message are cut whichever field they belong to, while field names stay readable for the
// page.
constexpr ArgSpec args_add_device_validated[] = {
    secret({"payload", K::record, false, &record_arg<records::AddDevicePayload>}),
};
// This reads the same record type as add_device and add_device_validated, so a change to
// AddDevicePayload or its codec changes what three commands accept.
constexpr ArgSpec args_add_device_with_corvane_session[] = {
    secret({"payload", K::record, false, &record_arg<records::AddDevicePayload>}),
};
// The key is again `payload` but the record type differs from the entries above. A handler copied
// from one of them and still asking for AddDevicePayload compiles, then throws std::logic_error
// when it is called.
constexpr ArgSpec args_add_device_with_otrc[] = {
    secret({"payload", K::record, false, &record_arg<records::AddDeviceOtrcPayload>}),
};
// A day is sent as its own record, MqttHistoryDay, while the begin and finish commands share
// MqttHistoryRequest, so the three handlers do not all ask for the same type.
constexpr ArgSpec args_append_mqtt_history_day[] = {
    {"request", K::record, false, &record_arg<records::MqttHistoryDay>},
};
constexpr ArgSpec args_begin_mqtt_history_import[] = {
    {"request", K::record, false, &record_arg<records::MqttHistoryRequest>},
};
// `error` may be left out or sent as null; read_args skips it in both cases and optional_text then
// gives std::nullopt. An empty string is different: it is stored as a present value. The three ids
// before it must be sent as strings.
constexpr ArgSpec args_cancel_device_history_import[] = {
    {"deviceId", K::text, false},
    {"kind", K::text, false},
    {"requestId", K::text, false},
    {"error", K::text, true},
};
constexpr ArgSpec args_cancel_device_history_query[] = {
    {"consumerId", K::text, false},
    {"queryId", K::text, false},
};
constexpr ArgSpec args_clear_device_name[] = {
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_clear_device_trend_data[] = {
    {"deviceId", K::text, false},
};
// K::port is read as std::uint16_t, so 65535 is the highest value that fits and 65536 or -1
// rejects the call; 0 passes this check. The handler fetches it with unsigned_integer("port").
// Calling integer("port") throws, because expect_kind does not list the port kind there.
constexpr ArgSpec args_connect_all_devices[] = {
    {"broker", K::text, false},
    {"port", K::port, false},
};
// The order decides which error the page sees. With a malformed `device` and a port of 70000, the
// call is rejected for `device` and the port is not looked at.
constexpr ArgSpec args_connect_device_command[] = {
    {"device", K::record, false, &record_arg<records::Device>},
    {"broker", K::text, false},
    {"port", K::port, false},
};
constexpr ArgSpec args_corvane_auth_admin_reset_2fa[] = {
    {"ip", K::text, false},
    {"targetUser", K::text, false},
    secret({"password", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_admin_set_temporary_password[] = {
    {"ip", K::text, false},
    {"targetUser", K::text, false},
    secret({"temporaryPassword", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_available[] = {
    {"ip", K::text, false},
};
// Optional and secret are independent flags. A missing or null `currentPassword` is skipped
// without an error, while one of the wrong type still rejects the call, with its value cut from
// the text. `newPassword` has to be there.
constexpr ArgSpec args_corvane_auth_change_password[] = {
    {"ip", K::text, false},
    secret({"currentPassword", K::text, true}),
    secret({"newPassword", K::text, false}),
};
// The table lets a call through with `currentPassword`, `currentPin`, both or neither, so a rule
// about which one is needed cannot be read from here. The handler has to fetch these two with
// optional_text, since text() throws std::logic_error on an absent argument.
constexpr ArgSpec args_corvane_auth_change_pin[] = {
    {"ip", K::text, false},
    secret({"currentPassword", K::text, true}),
    secret({"currentPin", K::text, true}),
    secret({"newPin", K::text, false}),
};
// The code is a text and not a number, which keeps leading zeros: "012345" arrives with its six
// characters, whereas a JSON number does not read as this kind.
constexpr ArgSpec args_corvane_auth_confirm_2fa[] = {
    {"ip", K::text, false},
    secret({"code", K::text, false}),
};
// The mark is set per argument. A wrongly typed `ip` is reported together with the value sent,
// while a failure inside `payload` is reported without the values its message quotes.
constexpr ArgSpec args_corvane_auth_create_user[] = {
    {"ip", K::text, false},
    secret({"payload", K::record, false, &record_arg<records::CreateUserPayload>}),
};
constexpr ArgSpec args_corvane_auth_decline_2fa[] = {
    {"ip", K::text, false},
};
// An absent `cascade` reaches the handler as std::nullopt from optional_boolean, which differs
// from an explicit false. Calling boolean("cascade") is not a shortcut for a default: it throws
// when the page left the key out.
constexpr ArgSpec args_corvane_auth_delete_user[] = {
    {"ip", K::text, false},
    {"username", K::text, false},
    {"cascade", K::boolean, true},
};
constexpr ArgSpec args_corvane_auth_disable_2fa[] = {
    {"ip", K::text, false},
    secret({"password", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_enable_2fa[] = {
    {"ip", K::text, false},
};
constexpr ArgSpec args_corvane_auth_export_users[] = {
    {"ip", K::text, false},
    secret({"passphrase", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_generate_otrc[] = {
    {"ip", K::text, false},
};
constexpr ArgSpec args_corvane_auth_get_user[] = {
    {"ip", K::text, false},
    {"userId", K::text, false},
};
constexpr ArgSpec args_corvane_auth_hard_delete_user[] = {
    {"ip", K::text, false},
    {"username", K::text, false},
};
// K::any accepts whatever JSON the page sends, so the shape of `envelope` is unchecked when the
// handler gets it through value(). As the entry is not optional, a null counts as a value here,
// and leaving the key out is what rejects the call. By then `ip` and `passphrase` have already
// been read.
constexpr ArgSpec args_corvane_auth_import_users[] = {
    {"ip", K::text, false},
    secret({"passphrase", K::text, false}),
    secret({"envelope", K::any, false}),
};
constexpr ArgSpec args_corvane_auth_list_users[] = {
    {"ip", K::text, false},
};
// The entries share lines for layout, but reading still goes left to right and then down:
// username, firstName, lastName, password, pin. There is no `ip` key, so a handler asking for one
// throws std::logic_error. `pin` may be absent.
constexpr ArgSpec args_corvane_auth_otg_bootstrap_startup_admin[] = {
    {"username", K::text, false},   {"firstName", K::text, false},
    {"lastName", K::text, false},   secret({"password", K::text, false}),
    secret({"pin", K::text, true}),
};
// No `ip` here either; the new password is the one argument the handler may ask for.
constexpr ArgSpec args_corvane_auth_otg_construction_reset[] = {
    secret({"newPassword", K::text, false}),
};
// `code` is read before the optional `username`, so a call without a code is refused for that,
// whatever it sends as the name. A missing name is no error and arrives as std::nullopt.
constexpr ArgSpec args_corvane_auth_otrc_login[] = {
    {"ip", K::text, false},
    secret({"code", K::text, false}),
    {"username", K::text, true},
};
constexpr ArgSpec args_corvane_auth_prepare_reauthentication[] = {
    {"ip", K::text, false},
};
constexpr ArgSpec args_corvane_auth_reactivate_user[] = {
    {"ip", K::text, false},
    {"username", K::text, false},
};
constexpr ArgSpec args_corvane_auth_remaining_otrc[] = {
    {"ip", K::text, false},
};
constexpr ArgSpec args_corvane_auth_resume[] = {
    {"ip", K::text, false},
};
// Both codes are required and are read one after the other. Nothing at this stage compares them,
// so two equal codes pass on to the handler.
constexpr ArgSpec args_corvane_auth_resync_2fa[] = {
    {"ip", K::text, false},
    secret({"code1", K::text, false}),
    secret({"code2", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_sign_in[] = {
    {"ip", K::text, false},
    {"username", K::text, false},
    secret({"password", K::text, false}),
};
constexpr ArgSpec args_corvane_auth_sign_out[] = {
    {"ip", K::text, false},
};
constexpr ArgSpec args_corvane_auth_update_user[] = {
    {"ip", K::text, false},
    secret({"payload", K::record, false, &record_arg<records::UpdateUserPayload>}),
};
// The token and the code are marked one by one, because the mark does not spread to neighbouring
// entries. `username` is unmarked and optional, as in corvane_auth_otrc_login.
constexpr ArgSpec args_corvane_auth_verify_2fa[] = {
    {"ip", K::text, false},
    secret({"challengeToken", K::text, false}),
    secret({"code", K::text, false}),
    {"username", K::text, true},
};
constexpr ArgSpec args_create_group[] = {
    {"payload", K::record, false, &record_arg<records::CreateGroupPayload>},
};
constexpr ArgSpec args_delete_device[] = {
    {"groupId", K::text, false},
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_delete_group[] = {
    {"groupId", K::text, false},
};
constexpr ArgSpec args_delete_native_dataset[] = {
    {"bundleId", K::text, false},
};
// `mode` is a K::text, so the table checks that it is a string and nothing more. An unknown word
// or an empty string passes, and the handler decides what to do with it. The same holds for the
// other `mode` arguments below.
constexpr ArgSpec args_delete_trend_template[] = {
    {"templateId", K::text, false},
    {"mode", K::text, false},
};
constexpr ArgSpec args_disconnect_device[] = {
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_export_device_history_csv[] = {
    {"request", K::record, false, &record_arg<records::HistoryExportRequest>},
};
constexpr ArgSpec args_export_device_native_format[] = {
    {"request", K::record, false, &record_arg<records::NativeExportRequest>},
};
// Many commands use the key `request` for different records. This one and export_file_trend_csv
// differ only by the type named in the entry, so that type and the one the handler asks for must
// be changed together.
constexpr ArgSpec args_export_device_trend_csv[] = {
    {"request", K::record, false, &record_arg<records::DeviceTrendExportRequest>},
};
constexpr ArgSpec args_export_file_trend_csv[] = {
    {"request", K::record, false, &record_arg<records::FileTrendExportRequest>},
};
constexpr ArgSpec args_export_groups_selection[] = {
    {"payload", K::record, false, &record_arg<records::ExportSelectionPayload>},
};
constexpr ArgSpec args_export_log_csv[] = {
    {"request", K::record, false, &record_arg<records::LogCsvExportRequest>},
};
constexpr ArgSpec args_export_native_log_csv[] = {
    {"request", K::record, false, &record_arg<records::NativeLogExportRequest>},
};
constexpr ArgSpec args_export_trend_template[] = {
    {"template", K::record, false, &record_arg<records::TrendTemplate>},
};
// For K::record_list the reader is given for the whole vector, and the std::any holds that vector.
// The handler asks for `record<std::vector<records::TrendTemplate>>("templates")`; asking for a
// single TrendTemplate throws std::logic_error.
constexpr ArgSpec args_export_trend_templates_batch[] = {
    {"templates", K::record_list, false, &record_arg<std::vector<records::TrendTemplate>>},
};
constexpr ArgSpec args_finish_mqtt_history_import[] = {
    {"request", K::record, false, &record_arg<records::MqttHistoryRequest>},
};
constexpr ArgSpec args_force_close_widget_popout[] = {
    {"label", K::text, false},
};
// The key is `ipAddress`, while the commands whose names start with corvane_auth_ use `ip`. Keys
// are looked up exactly as spelled, so a call that sends `ip` here is answered with "command
// get_corvane_auth_role missing required key ipAddress".
constexpr ArgSpec args_get_corvane_auth_role[] = {
    {"ipAddress", K::text, false},
};
// `rowId` and `generation` are texts even where they look like numbers: the page has to send "17",
// as a bare 17 does not read as a string.
constexpr ArgSpec args_get_device_history_detail[] = {
    {"deviceId", K::text, false},
    {"kind", K::text, false},
    {"generation", K::text, false},
    {"rowId", K::text, false},
};
// With both arguments optional, an empty object is a valid call, and so is a body that is not an
// object at all, because it has no keys to find. A binary body is still refused, since read_args
// tests for that before it looks at the optional flag.
constexpr ArgSpec args_get_device_history_status[] = {
    {"deviceId", K::text, true},
    {"kind", K::text, true},
};
constexpr ArgSpec args_get_device_log_catalog[] = {
    {"deviceId", K::text, false},
    {"ipAddress", K::text, false},
    {"kind", K::text, false},
};
constexpr ArgSpec args_get_device_mqtt_health[] = {
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_get_device_trend_catalog[] = {
    {"deviceId", K::text, false},
    {"ipAddress", K::text, false},
};
constexpr ArgSpec args_get_device_trend_manifest[] = {
    {"deviceId", K::text, false},
    {"ipAddress", K::text, false},
    {"date", K::text, false},
};
constexpr ArgSpec args_get_device_trend_summary[] = {
    {"deviceId", K::text, false},
    {"ipAddress", K::text, false},
};
// Only the first two are required. `topics` needs care: there is no optional form of text_list,
// and text_list() throws when the argument is absent, so the handler has to ask has("topics")
// first. That also tells a missing list from an empty one. The two times are signed 64-bit
// integers, and nothing here checks that the start lies before the end.
constexpr ArgSpec args_get_device_trend_sync_plan[] = {
    {"deviceId", K::text, false},       {"ipAddress", K::text, false},
    {"startEpochMs", K::integer, true}, {"endEpochMs", K::integer, true},
    {"topics", K::text_list, true},     {"includeHash", K::boolean, true},
};
constexpr ArgSpec args_get_local_ip[] = {
    {"targetIp", K::text, true},
};
constexpr ArgSpec args_get_native_dataset_topics[] = {
    {"bundleId", K::text, false},
};
constexpr ArgSpec args_get_template_device_defaults[] = {
    {"mode", K::text, false},
};
constexpr ArgSpec args_get_template_storage_folder[] = {
    {"mode", K::text, false},
};
// In contrast to the sync plan, `topics` is required here, so the handler can call text_list()
// straight away. An empty list still counts as present.
constexpr ArgSpec args_get_topic_values[] = {
    {"deviceId", K::text, false},
    {"topics", K::text_list, false},
};
// K::integer is a signed 64-bit value, so zero and negative gaps pass the reading stage and reach
// the handler.
constexpr ArgSpec args_get_trend_has_large_gap[] = {
    {"maxGapMs", K::integer, false},
};
constexpr ArgSpec args_get_trend_templates[] = {
    {"mode", K::text, false},
};
constexpr ArgSpec args_get_user_role[] = {
    {"deviceId", K::text, false},
    {"username", K::text, false},
};
// The two counters are unsigned 64-bit values, so -1 is rejected. They are optional independently:
// a call may give `fileIndex` without `totalFiles`, and the table does not check that the index
// lies below the total.
constexpr ArgSpec args_import_csv_file[] = {
    {"filePath", K::text, false},
    {"fileIndex", K::unsigned_integer, true},
    {"totalFiles", K::unsigned_integer, true},
};
// This takes a list under `filePaths`, where the command for a single file takes one text under
// `filePath`. A page that mixes up the two keys gets the missing-key answer, since neither is
// optional.
constexpr ArgSpec args_import_csv_files[] = {
    {"filePaths", K::text_list, false},
};
constexpr ArgSpec args_import_device_logs[] = {
    {"deviceId", K::text, false},
    {"ipAddress", K::text, false},
    {"kind", K::text, false},
    {"dates", K::text_list, false},
};
// Reads a DeviceTrendRequest. The queries and exports further up and down use records of their
// own, although the key is `request` there too.
constexpr ArgSpec args_import_device_trend_selection[] = {
    {"request", K::record, false, &record_arg<records::DeviceTrendRequest>},
};
constexpr ArgSpec args_import_devices_into_group[] = {
    {"payload", K::record, false, &record_arg<records::ImportDevicesPayload>},
};
constexpr ArgSpec args_import_groups_merge[] = {
    {"payload", K::record, false, &record_arg<records::ImportGroupsMergePayload>},
};
constexpr ArgSpec args_import_native_format[] = {
    {"filePath", K::text, false},
    {"passphrase", K::text, false},
};
// `filePath` may be missing, so the handler must cope with a call that names no file; `mode` is
// required and is read first.
constexpr ArgSpec args_import_trend_template[] = {
    {"mode", K::text, false},
    {"filePath", K::text, true},
};
constexpr ArgSpec args_inspect_native_format[] = {
    {"filePath", K::text, false},
};
constexpr ArgSpec args_load_device_history[] = {
    {"request", K::record, false, &record_arg<records::HistoryLoadRequest>},
};
constexpr ArgSpec args_load_widget_layout[] = {
    {"layoutId", K::text, false},
};
// A missing `position` gives std::nullopt, while 0 is a real position, so the handler must not
// treat the two alike. The table sets no upper limit apart from the 64-bit range, because it
// cannot know how many devices the target group holds.
constexpr ArgSpec args_move_device[] = {
    {"deviceId", K::text, false},
    {"toGroupId", K::text, false},
    {"position", K::unsigned_integer, true},
};
// Reading order is deviceId, topic, payload, qos, retain. K::unsigned8 is read as std::uint8_t, so
// 256 is refused but 3 to 255 still pass, although MQTT defines just the levels 0, 1 and 2. The
// handler gets the value widened to 64 bits through optional_unsigned. `payload` is a required
// text, and an empty one counts as present.
constexpr ArgSpec args_publish_device_topic[] = {
    {"deviceId", K::text, false}, {"topic", K::text, false},    {"payload", K::text, false},
    {"qos", K::unsigned8, true},  {"retain", K::boolean, true},
};
// None of the five is required, so the handler has to have an answer for a call without a time,
// level, limit, device or generation. A `limit` that is sent can be zero or negative, as the kind
// is signed.
constexpr ArgSpec args_query_alarm_logs[] = {
    {"beforeTsMs", K::integer, true}, {"level", K::text, true},      {"limit", K::integer, true},
    {"deviceId", K::text, true},      {"generation", K::text, true},
};
// There is no `level` here, unlike the alarm query. A page that sends one gets no error, because
// read_args walks these entries and does not look at other keys; a handler that asks for it gets
// std::logic_error.
constexpr ArgSpec args_query_audit_logs[] = {
    {"beforeTsMs", K::integer, true},
    {"limit", K::integer, true},
    {"deviceId", K::text, true},
    {"generation", K::text, true},
};
constexpr ArgSpec args_query_device_history[] = {
    {"request", K::record, false, &record_arg<records::HistoryQuery>},
};
constexpr ArgSpec args_query_device_trend_data[] = {
    {"request", K::record, false, &record_arg<records::DeviceTrendQueryRequest>},
};
// The file version of the alarm query takes no `deviceId` and no `generation`, so a handler shared
// with query_alarm_logs cannot even ask has("deviceId") here without throwing.
constexpr ArgSpec args_query_file_alarm_logs[] = {
    {"beforeTsMs", K::integer, true},
    {"level", K::text, true},
    {"limit", K::integer, true},
};
constexpr ArgSpec args_query_trend_data[] = {
    {"request", K::record, false, &record_arg<records::QueryRequest>},
};
// Read left to right, `code` comes fifth, so a missing group, device, name or address is reported
// before it. `temperatureUnit` comes last and may be absent.
constexpr ArgSpec args_re_sign_in_with_otrc[] = {
    {"groupId", K::text, false},      {"deviceId", K::text, false},
    {"name", K::text, false},         {"ipAddress", K::text, false},
    secret({"code", K::text, false}), {"temperatureUnit", K::text, true},
};
constexpr ArgSpec args_reconnect_device[] = {
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_refresh_device_metadata[] = {
    {"deviceId", K::text, false},
};
// `owner` is read first here, whereas the subscribe and unsubscribe commands read it last. This
// affects which error a call with several bad arguments gets, not how the handler fetches the
// values, as that goes by key.
constexpr ArgSpec args_register_popup_owner[] = {
    {"owner", K::text, false},
    {"deviceId", K::text, false},
    {"topics", K::text_list, false},
};
// The id is a JSON integer, unlike the text ids of devices, groups and templates. A quoted "5"
// does not fit this kind, and the handler reads it with integer("fileId").
constexpr ArgSpec args_remove_imported_file[] = {
    {"fileId", K::integer, false},
};
constexpr ArgSpec args_resubscribe_device_topics[] = {
    {"deviceId", K::text, false},
};
constexpr ArgSpec args_reveal_in_file_explorer[] = {
    {"path", K::text, false},
};
// The key is `groupsData`, not the `payload` the other group commands use. The record is read in
// full before the handler starts, so a malformed group refuses the save as a whole. For a large
// one the handler can move the record out with take_record.
constexpr ArgSpec args_save_groups[] = {
    {"groupsData", K::record, false, &record_arg<records::GroupsData>},
};
constexpr ArgSpec args_save_monitoring_preset[] = {
    {"deviceId", K::text, false},
    {"preset", K::record, false, &record_arg<records::MonitoringPreset>},
};
// K::object checks that `defaults` is a JSON object and does not look inside, so its members reach
// the handler unchecked through value(). The body is a plain nlohmann::json, which keeps keys
// sorted, so the order in which the page wrote them is already lost.
constexpr ArgSpec args_save_template_device_defaults[] = {
    {"defaults", K::object, false},
    {"mode", K::text, false},
};
constexpr ArgSpec args_save_trend_template[] = {
    {"template", K::record, false, &record_arg<records::TrendTemplate>},
};
constexpr ArgSpec args_save_widget_layout[] = {
    {"layout", K::record, false, &record_arg<records::MonitoringLayout>},
};
constexpr ArgSpec args_set_network_tolerance_profile[] = {
    {"profile", K::text, false},
};
// These three keys are the same as in unsubscribe_device_topics, in the same order. A page can
// therefore undo a subscription with the object it used to make it.
constexpr ArgSpec args_subscribe_device_topics[] = {
    {"deviceId", K::text, false},
    {"topics", K::text_list, false},
    {"owner", K::text, false},
};
constexpr ArgSpec args_subscribe_system_topics[] = {
    {"topics", K::text_list, false},
};
constexpr ArgSpec args_transfer_monitoring_preset[] = {
    {"sourceDeviceId", K::text, false},
    {"targetDeviceId", K::text, false},
};
constexpr ArgSpec args_unsubscribe_device_topics[] = {
    {"deviceId", K::text, false},
    {"topics", K::text_list, false},
    {"owner", K::text, false},
};
// `username`, `password` and `temperatureUnit` may be absent, and the handler sees std::nullopt
// for each of them rather than an empty string. A page that sends "" has sent a value, so the
// handler can tell "not given" from "given as empty".
constexpr ArgSpec args_update_device[] = {
    {"groupId", K::text, false},        {"deviceId", K::text, false},
    {"name", K::text, false},           {"ipAddress", K::text, false},
    {"username", K::text, true},        secret({"password", K::text, true}),
    {"temperatureUnit", K::text, true},
};
// The same two arguments as save_monitoring_preset, kept in an array of its own, so one command
// can gain an argument without changing what the other accepts.
constexpr ArgSpec args_update_device_monitoring_preset[] = {
    {"deviceId", K::text, false},
    {"preset", K::record, false, &record_arg<records::MonitoringPreset>},
};
// `role` is read as std::int32_t, so 2147483647 fits and 2147483648 is refused. The accessor is
// still integer(), which returns it as 64 bits; a negative number passes here.
constexpr ArgSpec args_update_device_role[] = {
    {"deviceId", K::text, false},
    {"role", K::integer32, false},
};
// The keys, order and flags equal those of update_device. The two arrays are separate, so an
// argument added to one has to be added to the other by hand if both commands should take it.
constexpr ArgSpec args_update_device_validated[] = {
    {"groupId", K::text, false},        {"deviceId", K::text, false},
    {"name", K::text, false},           {"ipAddress", K::text, false},
    {"username", K::text, true},        secret({"password", K::text, true}),
    {"temperatureUnit", K::text, true},
};
// Nothing is optional, so this is no partial update: a page that wants to change just the name
// must send the present `isFavorite` as well, or the call is answered with a missing key.
constexpr ArgSpec args_update_group[] = {
    {"groupId", K::text, false},
    {"name", K::text, false},
    {"isFavorite", K::boolean, false},
};
// Uses `ipAddress` like get_corvane_auth_role, not the `ip` of the commands that start with
// corvane_auth_.
constexpr ArgSpec args_validate_corvane_auth_session[] = {
    {"ipAddress", K::text, false},
};
constexpr ArgSpec args_validate_device_login[] = {
    {"ipAddress", K::text, false},
    {"username", K::text, false},
    secret({"password", K::text, false}),
};
// The `secret` key is an optional boolean that the page sends and the handler reads with
// optional_boolean. It has no link to the secret() mark above, which sets a flag on the table
// entry itself.
constexpr ArgSpec args_write_text_file[] = {
    {"path", K::text, false},
    {"contents", K::text, false},
    {"secret", K::boolean, true},
};

// The size must follow the list. One entry too many does not compile, but removing one without
// lowering the number leaves a blank entry at the end. `{}` stands for a command without
// arguments: read_args then skips its loop and ignores the body. RunsOn::main_thread entries
// belong to add_sync, while RunsOn::task also covers blocking handlers, as with create_group in
// the registry's example. The argument arrays have static storage, so the spans kept here and in
// Args stay valid for the whole run.
constexpr std::array<CommandSpec, 149> k_commands = {{
    {"add_device", args_add_device, RunsOn::task, "the added Device", Owner::groups, false},
    {"add_device_validated", args_add_device_validated, RunsOn::task, "the added Device",
     Owner::connect, true},
    {"add_device_with_corvane_session", args_add_device_with_corvane_session, RunsOn::task,
     "the added Device", Owner::connect, true},
    {"add_device_with_otrc", args_add_device_with_otrc, RunsOn::task, "the added Device",
     Owner::connect, true},
    {"append_mqtt_history_day", args_append_mqtt_history_day, RunsOn::task, "nothing",
     Owner::history, true},
    {"begin_mqtt_history_import", args_begin_mqtt_history_import, RunsOn::task,
     "history status record", Owner::history, true},
    {"cancel_device_history_import", args_cancel_device_history_import, RunsOn::main_thread,
     "true or false", Owner::history, true},
    {"cancel_device_history_query", args_cancel_device_history_query, RunsOn::main_thread,
     "true or false", Owner::history, true},
    {"cancel_trend_export", {}, RunsOn::task, "true", Owner::trend, true},
    {"cancel_trend_import", {}, RunsOn::task, "true", Owner::trend, true},
    {"check_and_migrate_otg_devices",
     {},
     RunsOn::task,
     "list of the migrated Device records",
     Owner::groups,
     true},
    {"clear_device_name", args_clear_device_name, RunsOn::task, "nothing", Owner::groups, true},
    {"clear_device_trend_data", args_clear_device_trend_data, RunsOn::task, "true or false",
     Owner::trend, true},
    {"clear_trend_data", {}, RunsOn::task, "true or false", Owner::trend, true},
    {"close_all_popouts", {}, RunsOn::task, "nothing", Owner::app, false},
    {"close_all_widget_popouts_force", {}, RunsOn::task, "nothing", Owner::app, true},
    {"connect_all_devices", args_connect_all_devices, RunsOn::task, "nothing", Owner::mqtt, true},
    {"connect_device_command", args_connect_device_command, RunsOn::task, "nothing", Owner::connect,
     true},
    {"corvane_auth_admin_reset_2fa", args_corvane_auth_admin_reset_2fa, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_admin_set_temporary_password", args_corvane_auth_admin_set_temporary_password,
     RunsOn::task, "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_available", args_corvane_auth_available, RunsOn::task, "true or false",
     Owner::auth, true},
    {"corvane_auth_change_password", args_corvane_auth_change_password, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_change_pin", args_corvane_auth_change_pin, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_confirm_2fa", args_corvane_auth_confirm_2fa, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_create_user", args_corvane_auth_create_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_decline_2fa", args_corvane_auth_decline_2fa, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, false},
    {"corvane_auth_delete_user", args_corvane_auth_delete_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_disable_2fa", args_corvane_auth_disable_2fa, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_enable_2fa", args_corvane_auth_enable_2fa, RunsOn::task,
     "object {secret, otpauthUri}", Owner::auth, true},
    {"corvane_auth_export_users", args_corvane_auth_export_users, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_generate_otrc", args_corvane_auth_generate_otrc, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_get_user", args_corvane_auth_get_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_hard_delete_user", args_corvane_auth_hard_delete_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_import_users", args_corvane_auth_import_users, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_list_users", args_corvane_auth_list_users, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_otg_bootstrap_startup_admin", args_corvane_auth_otg_bootstrap_startup_admin,
     RunsOn::task, "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_otg_construction_reset", args_corvane_auth_otg_construction_reset, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, false},
    {"corvane_auth_otg_setup_state",
     {},
     RunsOn::task,
     "object {hasUsers, isSoloStartupAdmin}",
     Owner::auth,
     true},
    {"corvane_auth_otrc_login", args_corvane_auth_otrc_login, RunsOn::task, "SignInResult",
     Owner::auth, false},
    {"corvane_auth_prepare_reauthentication", args_corvane_auth_prepare_reauthentication,
     RunsOn::task, "nothing", Owner::auth, true},
    {"corvane_auth_reactivate_user", args_corvane_auth_reactivate_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_remaining_otrc", args_corvane_auth_remaining_otrc, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_resume", args_corvane_auth_resume, RunsOn::task, "SignInResult", Owner::auth,
     false},
    {"corvane_auth_resync_2fa", args_corvane_auth_resync_2fa, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_sign_in", args_corvane_auth_sign_in, RunsOn::task, "SignInResult", Owner::auth,
     true},
    {"corvane_auth_sign_out", args_corvane_auth_sign_out, RunsOn::task, "nothing", Owner::auth,
     true},
    {"corvane_auth_update_user", args_corvane_auth_update_user, RunsOn::task,
     "JSON value: the unit's reply", Owner::auth, true},
    {"corvane_auth_verify_2fa", args_corvane_auth_verify_2fa, RunsOn::task, "SignInResult",
     Owner::auth, true},
    {"create_group", args_create_group, RunsOn::task, "the created Group", Owner::groups, true},
    {"delete_device", args_delete_device, RunsOn::task, "nothing", Owner::groups, true},
    {"delete_group", args_delete_group, RunsOn::task, "nothing", Owner::groups, true},
    {"delete_native_dataset", args_delete_native_dataset, RunsOn::task, "nothing", Owner::trend,
     true},
    {"delete_trend_template", args_delete_trend_template, RunsOn::task, "nothing", Owner::trend,
     true},
    {"disconnect_device", args_disconnect_device, RunsOn::task, "nothing", Owner::mqtt, true},
    {"emit_all_device_connection_events", {}, RunsOn::task, "nothing", Owner::mqtt, false},
    {"export_device_history_csv", args_export_device_history_csv, RunsOn::task,
     "export result {success, rows_exported, columns_exported, output_path, error}", Owner::history,
     true},
    {"export_device_native_format", args_export_device_native_format, RunsOn::task,
     "object {output_path, files_exported, bytes_exported}", Owner::trend, true},
    {"export_device_trend_csv", args_export_device_trend_csv, RunsOn::task,
     "export result {success, rows_exported, columns_exported, output_path, error}", Owner::trend,
     true},
    {"export_file_trend_csv", args_export_file_trend_csv, RunsOn::task,
     "export result {success, rows_exported, columns_exported, output_path, error}", Owner::trend,
     true},
    {"export_groups_non_sensitive",
     {},
     RunsOn::task,
     "JSON text of the export record {version, exported_at, groups}",
     Owner::groups,
     false},
    {"export_groups_selection", args_export_groups_selection, RunsOn::task,
     "JSON text of the export record {version, exported_at, groups}", Owner::groups, true},
    {"export_log_csv", args_export_log_csv, RunsOn::task,
     "export result {success, rows_exported, columns_exported, output_path, error}", Owner::trend,
     true},
    {"export_native_log_csv", args_export_native_log_csv, RunsOn::task,
     "export result {success, rows_exported, columns_exported, output_path, error}", Owner::trend,
     true},
    {"export_trend_template", args_export_trend_template, RunsOn::task, "text", Owner::trend, true},
    {"export_trend_templates_batch", args_export_trend_templates_batch, RunsOn::task, "text",
     Owner::trend, true},
    {"finish_mqtt_history_import", args_finish_mqtt_history_import, RunsOn::task,
     "history status record", Owner::history, true},
    {"force_close_widget_popout", args_force_close_widget_popout, RunsOn::task, "nothing",
     Owner::app, true},
    {"get_corvane_auth_role", args_get_corvane_auth_role, RunsOn::main_thread,
     "role rank number, or null", Owner::auth, true},
    {"get_current_alarms", {}, RunsOn::task, "nothing", Owner::mqtt, true},
    {"get_device_connection_states",
     {},
     RunsOn::task,
     "JSON text of [deviceId, connected] pairs",
     Owner::mqtt,
     true},
    {"get_device_history_detail", args_get_device_history_detail, RunsOn::task,
     "JSON value: one history row", Owner::history, true},
    {"get_device_history_status", args_get_device_history_status, RunsOn::main_thread,
     "list of history status records", Owner::history, true},
    {"get_device_log_catalog", args_get_device_log_catalog, RunsOn::task, "list of texts (dates)",
     Owner::trend, false},
    {"get_device_mqtt_health", args_get_device_mqtt_health, RunsOn::task,
     "object {connected, transport, …}", Owner::supervise, true},
    {"get_device_trend_catalog", args_get_device_trend_catalog, RunsOn::task, "object {days}",
     Owner::trend, true},
    {"get_device_trend_manifest", args_get_device_trend_manifest, RunsOn::task, "object {manifest}",
     Owner::trend, false},
    {"get_device_trend_summary", args_get_device_trend_summary, RunsOn::task,
     "object {days, topics}", Owner::trend, true},
    {"get_device_trend_sync_plan", args_get_device_trend_sync_plan, RunsOn::task, "object {chunks}",
     Owner::trend, false},
    {"get_file_data_source",
     {},
     RunsOn::task,
     "object {source, csvFileCount, nativeBundleId, nativeSourceAlias, nativeAlarmCount, "
     "nativeAuditCount}",
     Owner::trend,
     true},
    {"get_groups", {}, RunsOn::task, "JSON text of GroupsData", Owner::groups, true},
    {"get_imported_files", {}, RunsOn::task, "list of imported-file records", Owner::trend, true},
    {"get_local_ip", args_get_local_ip, RunsOn::main_thread, "text (an address)", Owner::app, true},
    {"get_native_dataset_topics", args_get_native_dataset_topics, RunsOn::task,
     "list of topic records", Owner::trend, true},
    {"get_native_datasets", {}, RunsOn::task, "list of dataset records", Owner::trend, true},
    {"get_network_tolerance_profile", {}, RunsOn::main_thread, "JSON text", Owner::mqtt, false},
    {"get_otg_device_ip", {}, RunsOn::main_thread, "text (an address)", Owner::app, true},
    {"get_otg_device_status", {}, RunsOn::main_thread, "true or false", Owner::supervise, true},
    {"get_template_device_defaults", args_get_template_device_defaults, RunsOn::task, "JSON object",
     Owner::trend, true},
    {"get_template_storage_folder", args_get_template_storage_folder, RunsOn::task,
     "text (a folder path)", Owner::trend, false},
    {"get_topic_values", args_get_topic_values, RunsOn::task, "list of [topic, payload] pairs",
     Owner::mqtt, true},
    {"get_total_storage_size", {}, RunsOn::task, "number (bytes)", Owner::trend, false},
    {"get_trend_available_dates", {}, RunsOn::task, "list of texts (dates)", Owner::trend, true},
    {"get_trend_columns", {}, RunsOn::task, "list of column records", Owner::trend, true},
    {"get_trend_date_range",
     {},
     RunsOn::task,
     "[first, last] pair of times, or null",
     Owner::trend,
     true},
    {"get_trend_has_large_gap", args_get_trend_has_large_gap, RunsOn::task, "true or false",
     Owner::trend, true},
    {"get_trend_templates", args_get_trend_templates, RunsOn::task, "list of TrendTemplate",
     Owner::trend, true},
    {"get_user_role", args_get_user_role, RunsOn::task, "role rank number, or null", Owner::connect,
     true},
    {"import_csv_file", args_import_csv_file, RunsOn::task,
     "import result {success, rows_imported, columns_imported, error}", Owner::trend, true},
    {"import_csv_files", args_import_csv_files, RunsOn::task, "list of import results",
     Owner::trend, true},
    {"import_device_logs", args_import_device_logs, RunsOn::task, "number", Owner::trend, false},
    {"import_device_trend_selection", args_import_device_trend_selection, RunsOn::task,
     "import result {success, rows_imported, columns_imported, error}", Owner::trend, true},
    {"import_devices_into_group", args_import_devices_into_group, RunsOn::task, "nothing",
     Owner::groups, false},
    {"import_groups_merge", args_import_groups_merge, RunsOn::task, "nothing", Owner::groups, true},
    {"import_native_format", args_import_native_format, RunsOn::task,
     "import result {success, rows_imported, columns_imported, error}", Owner::trend, true},
    {"import_trend_template", args_import_trend_template, RunsOn::task,
     "the imported TrendTemplate", Owner::trend, true},
    {"init_trend_log_db",
     {},
     RunsOn::task,
     "true, or a text: the unreadable stores set aside",
     Owner::trend,
     true},
    {"inspect_native_format", args_inspect_native_format, RunsOn::task,
     "object {bundleId, sourceAlias, formatVersion, includesAlarmHistory, includesAuditHistory, …}",
     Owner::trend, true},
    {"list_popouts", {}, RunsOn::task, "list of PopupRegistration", Owner::app, false},
    {"list_widget_layouts", {}, RunsOn::task, "list of texts", Owner::app, false},
    {"load_device_history", args_load_device_history, RunsOn::task, "history status record",
     Owner::history, true},
    {"load_widget_layout", args_load_widget_layout, RunsOn::task, "MonitoringLayout", Owner::app,
     false},
    {"move_device", args_move_device, RunsOn::task, "nothing", Owner::groups, true},
    {"publish_device_topic", args_publish_device_topic, RunsOn::task, "nothing", Owner::connect,
     true},
    {"query_alarm_logs", args_query_alarm_logs, RunsOn::task, "list of alarm records", Owner::trend,
     true},
    {"query_audit_logs", args_query_audit_logs, RunsOn::task, "list of audit records", Owner::trend,
     true},
    {"query_device_history", args_query_device_history, RunsOn::task,
     "object {generation, rows, totalCount, page, pageSize, nextCursor, dates, exportDays, "
     "aggregates}",
     Owner::history, true},
    {"query_device_trend_data", args_query_device_trend_data, RunsOn::task,
     "list of {column_name, data}", Owner::trend, true},
    {"query_file_alarm_logs", args_query_file_alarm_logs, RunsOn::task, "list of alarm records",
     Owner::trend, true},
    {"query_trend_data", args_query_trend_data, RunsOn::task, "list of {column_name, data}",
     Owner::trend, true},
    {"re_sign_in_with_otrc", args_re_sign_in_with_otrc, RunsOn::task, "object {username}",
     Owner::connect, true},
    {"reconnect_device", args_reconnect_device, RunsOn::task, "nothing", Owner::connect, true},
    {"reconnect_failed_devices", {}, RunsOn::task, "text", Owner::connect, true},
    {"refresh_device_alarms", {}, RunsOn::task, "nothing", Owner::mqtt, true},
    {"refresh_device_metadata", args_refresh_device_metadata, RunsOn::task, "nothing", Owner::mqtt,
     true},
    {"register_popup_owner", args_register_popup_owner, RunsOn::task, "nothing", Owner::app, true},
    {"remove_imported_file", args_remove_imported_file, RunsOn::task, "true", Owner::trend, true},
    {"restart_all_broker_connections", {}, RunsOn::task, "text", Owner::mqtt, false},
    {"resubscribe_device_topics", args_resubscribe_device_topics, RunsOn::task, "nothing",
     Owner::mqtt, true},
    {"reveal_in_file_explorer", args_reveal_in_file_explorer, RunsOn::task, "true or false",
     Owner::trend, true},
    {"save_groups", args_save_groups, RunsOn::task, "nothing", Owner::groups, false},
    {"save_monitoring_preset", args_save_monitoring_preset, RunsOn::task, "nothing", Owner::connect,
     true},
    {"save_template_device_defaults", args_save_template_device_defaults, RunsOn::task, "nothing",
     Owner::trend, true},
    {"save_trend_template", args_save_trend_template, RunsOn::task, "nothing", Owner::trend, true},
    {"save_widget_layout", args_save_widget_layout, RunsOn::task, "nothing", Owner::app, false},
    {"set_network_tolerance_profile", args_set_network_tolerance_profile, RunsOn::main_thread,
     "text (the profile set)", Owner::mqtt, true},
    {"start_device_discovery", {}, RunsOn::main_thread, "nothing", Owner::supervise, true},
    {"stop_device_discovery", {}, RunsOn::main_thread, "nothing", Owner::supervise, true},
    {"subscribe_device_topics", args_subscribe_device_topics, RunsOn::task, "nothing", Owner::mqtt,
     true},
    {"subscribe_system_topics", args_subscribe_system_topics, RunsOn::task, "nothing", Owner::mqtt,
     true},
    {"transfer_monitoring_preset", args_transfer_monitoring_preset, RunsOn::task, "nothing",
     Owner::groups, true},
    {"unsubscribe_device_topics", args_unsubscribe_device_topics, RunsOn::task, "nothing",
     Owner::mqtt, true},
    {"update_device", args_update_device, RunsOn::task, "nothing", Owner::connect, true},
    {"update_device_monitoring_preset", args_update_device_monitoring_preset, RunsOn::task,
     "nothing", Owner::connect, false},
    {"update_device_role", args_update_device_role, RunsOn::task, "nothing", Owner::groups, true},
    {"update_device_validated", args_update_device_validated, RunsOn::task, "nothing",
     Owner::connect, true},
    {"update_group", args_update_group, RunsOn::task, "nothing", Owner::groups, true},
    {"validate_corvane_auth_session", args_validate_corvane_auth_session, RunsOn::task,
     "text (a state word)", Owner::auth, true},
    {"validate_device_login", args_validate_device_login, RunsOn::task, "nothing", Owner::connect,
     false},
    {"write_text_file", args_write_text_file, RunsOn::task, "nothing", Owner::app, true},
}};

}  // namespace

// Gives a view of the constant array, not a copy. It stays valid for the whole run, can be read
// from several threads without a lock, and lists the commands in the order written above.
std::span<const CommandSpec> command_table() { return k_commands; }

// Finds the entry whose name equals `name` exactly, case included, and returns a pointer into the
// constant table. The caller does not own it and may keep it for the whole run. An unknown name
// gives nullptr, so the result must be tested before use.
const CommandSpec* find_command(std::string_view name) {
  // Names are 10 to 41 bytes long: anything else is refused before comparing.
  static constexpr std::size_t k_shortest = 10;
  // Both limits come from the table: "add_device" has 10 bytes and
  // "corvane_auth_admin_set_temporary_password" has 41. They have to be widened when a shorter or
  // longer name is added. A new "get_users" with 9 bytes would stand in the table and still not be
  // found.
  static constexpr std::size_t k_longest = 41;
  // The limits are inclusive, so names of exactly 10 and 41 bytes go on to the search. An empty
  // name and a very long one from a page end here without touching the table.
  if (name.size() < k_shortest || name.size() > k_longest) return nullptr;
  // The scan goes from the front and does not rely on the sorting, so an entry out of place is
  // still found. With two entries of one name the first would win. The loop takes references
  // because the address of an element is returned; a copy would be gone after the return.
  for (const CommandSpec& spec : k_commands) {
    // Comparing the lengths first passes over most entries without reading their bytes. The whole
    // name has to match, not a prefix: "update_device" with 13 bytes does not stop at
    // "update_device_role" with 18.
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  // Reached when the length was plausible but no entry has this name.
  return nullptr;
}

// Tells whether a command's errors take the {code, message} form instead of a plain JSON string.
// It goes by the name alone and does not consult the table, so an unlisted name with the prefix
// also gives true.
bool rejects_with_object(std::string_view command) {
  // The prefix must stand at the start: "corvane_auth_sign_in" gives true, while
  // "get_corvane_auth_role" and "validate_corvane_auth_session" give false although they contain
  // the same words. "corvane_auth_available" is the one exception with the prefix. A new command
  // named this way falls under the object form unless it is excluded here too.
  return command.starts_with("corvane_auth_") && command != "corvane_auth_available";
}

}  // namespace corvane::host
