/*
 * Runs one table of inputs through four value converters by way of their common base class, then
 * checks that none of them converts back. The converters are shared constants, so a row needs only
 * a pointer to one, an input and the expected value.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "Converter/AnnouncementTypeLogoConverter.h"
#include "Converter/Bool2String.h"
#include "Converter/PerformanceScoreTipConverter.h"
#include "Converter/String2bool.h"

using namespace TessalineQuillmere::Converter;

namespace {

struct Case {
    const char* name;
    // Not owned; points to one of the constants below, which outlive every table.
    const TessalineQuillmere::UiKit::ValueConverter* converter;
    QVariant input;
    QVariant expected;
};

const AnnouncementTypeLogoConverter kLogo;
const Bool2String kBoolText;
const PerformanceScoreTipConverter kTip;
const String2bool kStringBool;

}  // namespace

TEST(Converters, ConvertTable) {
    // Scores are expected with a decimal point, so the locale is fixed instead of taken from the
    // machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString low = QStringLiteral(". Low performance; rewriting will be slow.");
    const QString moderate = QStringLiteral(". Moderate performance; rewriting may be a little slow.");
    const QString excellent = QStringLiteral(". Excellent performance; rewriting should be fast.");
    // The type inside the QVariant matters as much as its value. A score has to be a float, so the
    // double 3.0 gives the loading text; the integer 1 does not count as true, nor the number 5 as
    // a non-empty string. The score rows sit on the borders: 2.4 is low, 2.5 already moderate, 4.5
    // already excellent.
    const Case cases[] = {
        {"trimmed system", &kLogo, QStringLiteral(" system "), QStringLiteral("📢")},
        {"case matters", &kLogo, QStringLiteral("System"), QStringLiteral("🔔")},
        {"activity", &kLogo, QStringLiteral("Activity Notice"), QStringLiteral("🎁")},
        {"version update", &kLogo, QStringLiteral("Version Update"), QStringLiteral("⬆")},
        {"null type", &kLogo, QVariant(), QStringLiteral("🔔")},
        {"text page shown", &kBoolText, true, QStringLiteral("Switch to Word Rewrite")},
        {"word page shown", &kBoolText, false, QStringLiteral("Switch to Text Rewrite")},
        {"null flag", &kBoolText, QVariant(), QStringLiteral("Switch to Text Rewrite")},
        {"not a bool", &kBoolText, 1, QStringLiteral("Switch to Text Rewrite")},
        {"2.4 low", &kTip, 2.4f, QStringLiteral("Performance score: 2.4") + low},
        {"2.5 moderate", &kTip, 2.5f, QStringLiteral("Performance score: 2.5") + moderate},
        {"4.5 excellent", &kTip, 4.5f, QStringLiteral("Performance score: 4.5") + excellent},
        {"zero", &kTip, 0.0f, QStringLiteral("Performance score: 0.0") + low},
        {"double is not a score", &kTip, 3.0, QStringLiteral("Loading performance score...")},
        {"null score", &kTip, QVariant(), QStringLiteral("Loading performance score...")},
        {"empty string", &kStringBool, QString(), false},
        {"one space", &kStringBool, QStringLiteral(" "), true},
        {"number", &kStringBool, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.converter->Convert(c.input), c.expected) << c.name;
}

TEST(Converters, ConvertBackThrows) {
    EXPECT_THROW(kLogo.ConvertBack(QStringLiteral("x")), TessalineQuillmere::UiKit::NotImplementedError);
    EXPECT_THROW(kBoolText.ConvertBack(true), TessalineQuillmere::UiKit::NotImplementedError);
    EXPECT_THROW(kStringBool.ConvertBack(true), TessalineQuillmere::UiKit::NotImplementedError);
    // The tip converter reports a different error type from the other three, so callers can tell
    // them apart.
    EXPECT_THROW(kTip.ConvertBack(QString()), TessalineQuillmere::UiKit::NotSupportedError);
}
