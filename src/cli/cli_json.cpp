/*
 * Turns what the program knows about ports, chips, partitions, app images and core dumps into the
 * JSON documents the command line prints. reportJson builds the largest one out of the others,
 * with one entry for each partition. An optional part that is missing is written as null and not
 * left out, so objects of one kind have the same keys, in the order written here. The functions
 * only read their arguments and share no state.
 */
#include "cli/cli_json.h"

#include "app/secrets.h"

namespace vyn::cli {

namespace {

// Keeps the key in the document whether or not there is a value. Only a missing value becomes
// null: a present 0 or empty text is written as it is. T must be a type that Json can be built
// from.
template <typename T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Flattens the tree depth first into two lists. The entry passed in is not listed itself, so the
// root does not appear. A root holding folder a with file x, and then file b, gives dirs a and
// files x, b. As nesting is lost, each entry is told apart by its path alone, and the recursion
// goes as deep as the folders do.
void addTree(const FsEntry& e, Json& files, Json& dirs) {
    for (const FsEntry& c : e.children) {
        if (c.isDir) {
            dirs.push_back(c.path);
            addTree(c, files, dirs);
        } else {
            // Braces make an object only while each element is a pair that starts with a string;
            // an element of another shape would turn the whole thing into an array.
            files.push_back(Json{{"path", c.path}, {"size", c.size}});
        }
    }
}

}  // namespace

Json securityJson(const std::optional<SecurityState>& security) {
    if (!security) return nullptr;
    // Started as an array on purpose: a default Json is null, so a board without key purposes
    // would give null where a reader expects an empty list. The other lists in these documents are
    // started the same way.
    Json purposes = Json::array();
    for (const std::string& p : security->keyPurposes) purposes.push_back(p);
    return Json{{"flashEncryption", security->flashEncryption},       {"secureBoot", security->secureBoot},
                {"secureDownloadMode", security->secureDownloadMode}, {"jtagDisabled", security->jtagDisabled},
                {"flashCryptCount", security->flashCryptCount},       {"keyPurposes", purposes}};
}

Json chipJson(const ChipInfo& chip) {
    Json features = Json::array();
    for (const auto& f : chip.features) features.push_back(f);
    // mac is not an optional: its being empty marks it as missing, and macString() is not called
    // then. The security object is nested here and is itself null when the state is not known.
    return Json{{"chip", chip.chip},
                {"description", chip.description},
                {"features", features},
                {"mac", chip.mac.empty() ? Json(nullptr) : Json(chip.macString())},
                {"crystalMhz", opt(chip.crystalMhz)},
                {"flashId", opt(chip.flashId)},
                {"flashSize", opt(chip.flashSize)},
                {"flashVendor", opt(chip.flashVendor)},
                {"bootOffset", chip.bootOffset},
                {"security", securityJson(chip.security)}};
}

// Null when there is no image. The fields from projectName to elfSha256 are optional one by one,
// so an image can appear with its segments, size and chip filled in and some or all of those null.
Json appImageJson(const std::optional<AppImageInfo>& app) {
    if (!app) return nullptr;
    return Json{{"segments", app->segments},       {"imageSize", app->imageSize},
                {"chipId", app->chipId},           {"chipName", app->chipName()},
                {"flashMode", app->flashMode},     {"flashSize", app->flashSize},
                {"flashFreq", app->flashFreq},     {"projectName", opt(app->projectName)},
                {"version", opt(app->version)},    {"idfVersion", opt(app->idfVersion)},
                {"date", opt(app->date)},          {"time", opt(app->time)},
                {"elfSha256", opt(app->elfSha256)}};
}

Json coreDumpJson(const std::optional<CoreDump>& dump) {
    if (!dump) return nullptr;
    Json tasks = Json::array();
    for (const CoreDumpTask& t : dump->tasks) tasks.push_back(Json{{"name", t.name}, {"pc", t.pc}, {"tcb", t.tcb}});
    // A dump is written in full even when checksumOk is false, so a reader should look at that
    // flag before relying on the tasks and registers. The values go out as stored, without
    // formatting.
    return Json{{"format", dump->format},
                {"version", dump->version},
                {"chip", dump->chip},
                {"chipRevision", opt(dump->chipRevision)},
                {"length", dump->length},
                {"checksum", dump->checksum},
                {"checksumOk", dump->checksumOk},
                {"tasks", tasks},
                {"crashedTask", dump->crashedTask},
                {"crashedTcb", dump->crashedTcb},
                {"pc", dump->pc},
                {"exceptionCause", opt(dump->exceptionCause)},
                {"exceptionName", opt(dump->exceptionName)},
                {"faultAddress", opt(dump->faultAddress)},
                {"panicReason", opt(dump->panicReason)},
                {"appElfSha256", opt(dump->appElfSha256)},
                {"otherBuild", opt(dump->otherBuild)}};
}

// showSecrets is handed to shownValue for each NVS entry and touches nothing else in the report.
// The caller decides it once for the whole document.
Json reportJson(const DeviceReport& report, bool showSecrets) {
    Json parts = Json::array();
    for (const PartitionReport& p : report.partitions) {
        // Stays null unless the partition carries decoded NVS data. Null and an object with an
        // empty "entries" list therefore differ: the first means nothing was decoded, the second
        // that no entries were found.
        Json nvs = nullptr;
        if (p.nvs) {
            Json entries = Json::array();
            for (const NvsEntry& e : p.nvs->entries)
                entries.push_back(Json{{"ns", e.ns},
                                       {"key", e.key},
                                       {"type", e.type},
                                       {"value", shownValue(e, showSecrets)},
                                       {"size", opt(e.size)},
                                       {"chunks", opt(e.chunks)}});
            nvs = Json{{"pages", p.nvs->pages},
                       {"activePages", p.nvs->activePages},
                       {"fullPages", p.nvs->fullPages},
                       {"emptyPages", p.nvs->emptyPages},
                       {"usedEntries", p.nvs->usedEntries},
                       {"erasedEntries", p.nvs->erasedEntries},
                       {"entries", entries}};
        }
        Json fs = nullptr;
        if (p.fs) {
            Json files = Json::array(), dirs = Json::array();
            // Fills both lists in one walk, so they must exist as arrays before the call.
            addTree(p.fs->root, files, dirs);
            fs = Json{{"type", p.fs->type},
                      {"version", p.fs->version},
                      {"blockSize", p.fs->blockSize},
                      {"blockCount", p.fs->blockCount},
                      {"usedBlocks", p.fs->usedBlocks},
                      {"files", files},
                      {"dirs", dirs}};
        }
        // Stored values stand beside their readable forms: type and subtype beside typeName and
        // subtypeName, statusKey beside status. Scripts should compare the stored ones, as the
        // texts can follow the interface language.
        parts.push_back(Json{{"name", p.partition.name},
                             {"type", p.partition.type},
                             {"subtype", p.partition.subtype},
                             {"typeName", p.partition.typeName()},
                             {"subtypeName", p.partition.subtypeName()},
                             {"offset", p.partition.offset},
                             {"size", p.partition.size},
                             {"used", opt(p.used)},
                             {"erased", p.erased},
                             {"boot", p.boot},
                             {"statusKey", p.statusKey},
                             {"status", p.status()},
                             {"error", opt(p.error)},
                             {"app", appImageJson(p.app)},
                             {"nvs", nvs},
                             {"fs", fs},
                             {"coredump", coreDumpJson(p.coredump)}});
    }
    // The security state appears twice, here and inside "chip". Both come from the same field, so
    // they agree.
    return Json{{"chip", chipJson(report.chip)},
                {"security", securityJson(report.chip.security)},
                {"encrypted", report.encrypted},
                {"hasTable", report.hasTable},
                {"isEsp8266", report.isEsp8266},
                {"bootloader", appImageJson(report.bootloader)},
                {"partitions", parts}};
}

Json portsJson(const std::vector<SerialPortInfo>& ports) {
    // No ports gives an empty array, not null; otherwise the order of the given list is kept.
    Json out = Json::array();
    for (const auto& p : ports)
        out.push_back(Json{
            {"name", p.name}, {"description", p.description}, {"hardwareId", p.hardwareId}, {"bridge", p.bridge()}});
    return out;
}

}  // namespace vyn::cli
