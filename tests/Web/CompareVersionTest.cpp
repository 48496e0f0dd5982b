/*
 * Checks how version strings are ordered and how numbers are printed with fixed decimals, using a
 * table of inputs and expected results for each. Every version pair is compared both ways, so a
 * row also proves that swapping the arguments flips the sign.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <QLocale>

#include "Util/AssistedMethod.h"

using TessalineQuillmere::Util::AssistedMethod;

TEST(CompareVersion, ReadsPartsAsTheManifestNeedsThem) {
    // Parts compare as numbers, so 1.10 is above 1.9, and a missing part counts as 0. So does a
    // part that is no 32-bit integer: 2147483648 is one too large and equals 0, which also puts
    // 99999999999 below 1.
    const struct {
        const char* first;
        const char* second;
        int expected;
    } cases[] = {
        {"1.0", "1.0", 0},         {"1.0", "1.0.0", 0},     {"1.0.0", "1.0", 0},  {"1.10", "1.9", 1},
        {"1.0", "1.0.1", -1},      {"2", "10", -1},         {"1.x", "1.0", 0},    {"", "0", 0},
        {"99999999999", "1", -1},  {"1.-1", "1.0", -1},     {" 1 . 2 ", "1.2", 0}, {"\t1\n.\r2\v", "1.2", 0},
        {"1..2", "1.0.2", 0},      {"+1", "1", 0},          {"1.2.3", "1.2.4", -1}, {"2147483647", "2147483646", 1},
        {"2147483648", "0", 0},    {"-2147483648", "0", -1}, {"1.5e2", "1", 0},  {"1,000", "0", 0},
        {"1 2", "0", 0},           {"--1", "0", 0},         {"1.0", "1", 0},      {"١", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
        EXPECT_EQ(AssistedMethod::CompareVersion(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), c.expected);
        EXPECT_EQ(AssistedMethod::CompareVersion(QString::fromUtf8(c.second), QString::fromUtf8(c.first)), -c.expected);
    }
}

// Absent is not the same as empty: an empty string compares as 0, while nullopt throws on either
// side.
TEST(CompareVersion, AbsentVersionIsAnArgumentError) {
    EXPECT_THROW(AssistedMethod::CompareVersion(std::nullopt, QStringLiteral("1.0")), std::invalid_argument);
    EXPECT_THROW(AssistedMethod::CompareVersion(QStringLiteral("1.0"), std::nullopt), std::invalid_argument);
}

TEST(FormatFixed, UsesTheLocalesDecimalSignButNeverGroupsDigits) {
    // A default-constructed QLocale takes the current default, which the loop replaces for the
    // whole process.
    const QLocale saved;
    const struct {
        QLocale locale;
        double value;
        const char* expected;
    } cases[] = {
        {QLocale::c(), 1.0, "1.00"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 4096.5, "4096.50"},
        {QLocale(QLocale::German, QLocale::Germany), 1234.567, "1234,57"},
        {QLocale(QLocale::German, QLocale::Germany), 0.004, "0,00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        // In German, 1234.567 rounds to 1234,57, with no dot after the thousands.
        EXPECT_EQ(AssistedMethod::FormatFixed(c.value, 2), QString::fromUtf8(c.expected));
    }
    QLocale::setDefault(saved);
}
