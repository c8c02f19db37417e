/*
 * Pins down how the JSON helpers treat absent, null, mistyped and extreme values, which time
 * formats they accept and what text they write. One sample object feeds the reader checks; times
 * and dumping have tests of their own.
 */
#include "core/errors.hpp"
#include "core/json_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using json::Json;

TEST(JsonReader, AbsentAndNullTakeDefaultsWrongTypesFail) {
    const Json object = Json::parse(R"({"s":"x","n":null,"i":12.9,"neg":-3.7,"b":true,
        "big":1e300,"list":["a",1,"b",null],"objs":[{},2,{"k":1}],"t":"2024-05-01T08:30:00Z"})");
    EXPECT_EQ(json::readString(object, "s"), "x");
    EXPECT_EQ(json::readString(object, "n", "d"), "d");
    EXPECT_EQ(json::readString(object, "missing", "d"), "d");
    // Fractions are cut towards zero: 12.9 gives 12 and -3.7 gives -3, where rounding down would
    // give -4.
    EXPECT_EQ(json::readInt(object, "i"), 12);
    EXPECT_EQ(json::readInt(object, "neg"), -3);
    // A number beyond the range is clamped to the largest qint64.
    EXPECT_EQ(json::readInt(object, "big"), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(json::readBool(object, "b"));
    EXPECT_FALSE(json::readBool(object, "missing"));
    // Elements of another type are dropped, not refused: 1 and null vanish here, and the 2 in
    // "objs" below.
    EXPECT_EQ(json::readStringList(object, "list"), (QStringList{"a", "b"}));
    EXPECT_EQ(json::readObjectList(object, "objs").size(), 2U);
    EXPECT_EQ(json::toIsoUtc(*json::readTime(object, "t")), "2024-05-01T08:30:00.000Z");

    // A present value of the wrong type throws; only absent and null fall back to the default.
    EXPECT_THROW(json::readString(object, "i"), FormatError);
    EXPECT_THROW(json::readInt(object, "s"), FormatError);
    EXPECT_THROW(json::readBool(object, "s"), FormatError);
    EXPECT_THROW(json::readStringList(object, "s"), FormatError);
    // The container itself has to be an object: an array is an error, not an object without the
    // key.
    EXPECT_THROW(json::readString(Json::array(), "s"), FormatError);
    EXPECT_THROW(json::checkString(object, "b"), FormatError);
    EXPECT_NO_THROW(json::checkNumber(object, "i"));
}

TEST(JsonReader, IsoTimes) {
    struct Case {
        const char* text;
        const char* utc; // nullptr: unparseable
    };
    // Results are in UTC with exactly three decimals, further digits being cut. An offset is
    // subtracted: 08:30 at +02:00 is 06:30, and at -0130, written without a colon, 10:00. A date
    // that does not exist is refused.
    const Case cases[] = {
        {"2024-05-01T08:30:00Z", "2024-05-01T08:30:00.000Z"},
        {"2024-05-01T08:30:00.123456Z", "2024-05-01T08:30:00.123Z"},
        {"2024-05-01T08:30:00.5+02:00", "2024-05-01T06:30:00.500Z"},
        {"2024-05-01T08:30:00-0130", "2024-05-01T10:00:00.000Z"},
        {"2024-02-30T00:00:00Z", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = json::parseIsoTime(QString::fromUtf8(c.text));
        if (c.utc) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(json::toIsoUtc(*parsed), c.utc) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
    // Without an offset the text is local time.
    const auto local = json::parseIsoTime("2024-05-01 08:30:00");
    ASSERT_TRUE(local);
    // The UTC value would depend on the machine's time zone, so only the time spec and the hour
    // are checked.
    EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local->time().hour(), 8);
}

// "z" stays ahead of "a" because keys keep insertion order, and the non-ASCII text is written as
// UTF-8, not as an escape.
TEST(JsonReader, DumpKeepsKeyOrderAndIsCompact) {
    Json object;
    object["z"] = 1;
    object["a"] = "文";
    EXPECT_EQ(json::dump(object), QByteArray(R"({"z":1,"a":"文"})"));
    EXPECT_THROW(json::parse("{bad"), FormatError);
}
