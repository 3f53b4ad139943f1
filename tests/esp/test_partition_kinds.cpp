// The partition vocabulary: every type and subtype the program knows has its
// name, and every partition falls into the kind the views colour it by.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "esp/partition_kinds.h"
#include "esp/partitions.h"

using namespace vyn;

namespace {

// One expected row: the type and subtype bytes put into a partition, and the names and kind that
// must come out.
struct KindCase {
    uint8_t type;
    uint8_t subtype;
    const char* subtypeName;
    PartitionKind kind;
    const char* kindName;
};

// The type is decided before the subtype: 0x21 has no name of its own under app and shows as hex,
// yet its kind is still app. Under data, an unknown number such as 0x07 falls to other.
constexpr KindCase kCases[] = {
    {partType::app, appSubtype::factory, "factory", PartitionKind::app, "app"},
    {partType::app, 0x10, "ota_0", PartitionKind::app, "app"},
    {partType::app, 0x11, "ota_1", PartitionKind::app, "app"},
    {partType::app, 0x1F, "ota_15", PartitionKind::app, "app"},
    {partType::app, appSubtype::test, "test", PartitionKind::app, "app"},
    {partType::data, dataSubtype::ota, "ota", PartitionKind::otaData, "otadata"},
    {partType::data, dataSubtype::phy, "phy", PartitionKind::other, "other"},
    {partType::data, dataSubtype::nvs, "nvs", PartitionKind::nvs, "nvs"},
    {partType::data, dataSubtype::coredump, "coredump", PartitionKind::coredump, "coredump"},
    {partType::data, dataSubtype::nvsKeys, "nvs_keys", PartitionKind::other, "other"},
    {partType::data, dataSubtype::efuse, "efuse", PartitionKind::other, "other"},
    {partType::data, dataSubtype::undefined, "undefined", PartitionKind::other, "other"},
    {partType::data, dataSubtype::esphttpd, "esphttpd", PartitionKind::other, "other"},
    {partType::data, dataSubtype::fat, "fat", PartitionKind::fileSystem, "filesystem"},
    {partType::data, dataSubtype::spiffs, "spiffs", PartitionKind::fileSystem, "filesystem"},
    {partType::data, dataSubtype::littlefs, "littlefs", PartitionKind::fileSystem, "filesystem"},
    // Numbers outside the vocabulary keep their hex name and are "other".
    {partType::data, 0x07, "0x07", PartitionKind::other, "other"},
    {partType::app, 0x21, "0x21", PartitionKind::app, "app"},
    {partType::bootloader, 0x00, "0x00", PartitionKind::other, "other"},
    {0x40, 0x83, "0x83", PartitionKind::other, "other"},
};

// Sets only the two bytes that names, kinds and predicates are checked from here; offset, size and
// label play no part in these tests.
Partition make(uint8_t type, uint8_t subtype) {
    Partition p;
    p.type = type;
    p.subtype = subtype;
    return p;
}

}  // namespace

TEST(PartitionKinds, EverySubtypeHasItsNameAndKind) {
    for (const KindCase& c : kCases) {
        // The bytes are promoted to int, so the trace shows decimal numbers: type 0x40 with
        // subtype 0x83 reads "64/131".
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
        const Partition p = make(c.type, c.subtype);
        EXPECT_EQ(p.subtypeName(), c.subtypeName);
        EXPECT_EQ(p.kind(), c.kind);
        EXPECT_EQ(partitionKindName(p.kind()), c.kindName);
    }
}

// Runs from the tables to the methods, the other way round from kCases, so a table row that the
// lookup doesn't honour fails even if no case lists it.
TEST(PartitionKinds, TheNameTablesCoverEveryNamedSubtype) {
    for (const PartitionCodeName& n : kDataSubtypeNames) EXPECT_EQ(make(partType::data, n.code).subtypeName(), n.name);
    for (const PartitionCodeName& n : kAppSubtypeNames) EXPECT_EQ(make(partType::app, n.code).subtypeName(), n.name);
    for (const PartitionCodeName& n : kPartitionTypeNames) EXPECT_EQ(make(n.code, 0).typeName(), n.name);
    // The counts pin the tables: a new row fails here until the number is raised, which is the
    // moment to add its case to kCases as well. The app table has just two rows although ota_0 to
    // ota_15 also have names.
    EXPECT_EQ(std::size(kDataSubtypeNames), 11u);
    EXPECT_EQ(std::size(kAppSubtypeNames), 2u);
    EXPECT_EQ(std::size(kPartitionTypeNames), 4u);
}

TEST(PartitionKinds, OtaSlotsAreNumberedFromTheFirstOtaSubtype) {
    for (int i = 0; i < 16; ++i) {
        // The sum is an int and has to be narrowed back to the subtype byte. The loop runs from
        // 0x10 for index 0 to 0x1F for index 15.
        const Partition p = make(partType::app, static_cast<uint8_t>(appSubtype::otaFirst + i));
        EXPECT_TRUE(p.isOtaApp());
        EXPECT_EQ(p.otaIndex(), i);
        EXPECT_FALSE(p.isFactoryApp());
    }
    // No index is nullopt, not 0, because 0 is a real slot. The data partition with subtype 0x10
    // shows that the number counts as a slot only under the app type.
    EXPECT_EQ(make(partType::app, appSubtype::factory).otaIndex(), std::nullopt);
    EXPECT_EQ(make(partType::app, appSubtype::test).otaIndex(), std::nullopt);
    EXPECT_EQ(make(partType::data, 0x10).otaIndex(), std::nullopt);
    EXPECT_TRUE(make(partType::app, appSubtype::factory).isFactoryApp());
}

TEST(PartitionKinds, PredicatesFollowTypeAndSubtype) {
    EXPECT_TRUE(make(partType::app, appSubtype::test).isApp());
    EXPECT_FALSE(make(partType::data, dataSubtype::ota).isApp());
    EXPECT_TRUE(make(partType::data, dataSubtype::ota).isOtaData());
    EXPECT_FALSE(make(partType::app, appSubtype::factory).isOtaData());
    // The same three subtypes are tried under both types, so a predicate that looked at the
    // subtype alone would fail the second check.
    for (uint8_t sub : {dataSubtype::fat, dataSubtype::spiffs, dataSubtype::littlefs}) {
        EXPECT_TRUE(make(partType::data, sub).isFileSystem());
        EXPECT_FALSE(make(partType::app, sub).isFileSystem());
    }
    // These are data partitions too, so the data type alone must not be enough to make a file
    // system.
    EXPECT_FALSE(make(partType::data, dataSubtype::esphttpd).isFileSystem());
    EXPECT_FALSE(make(partType::data, dataSubtype::nvs).isFileSystem());
}
