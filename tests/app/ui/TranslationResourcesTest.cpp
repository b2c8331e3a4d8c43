#include <QFile>
#include <QString>
#include <QTranslator>

#include <gtest/gtest.h>

// Start-up loads one of these from the resources; each must be there and be
// a translation file Qt accepts, even while its texts are untranslated.
TEST(TranslationResources, EveryLocaleStartUpNamesHasItsTranslation)
{
    for (const char* locale : {"es_ES", "de_DE", "fr_FR", "ja_JP", "zh_CN", "tr_TR"}) {
        SCOPED_TRACE(locale);
        const QString path =
            QStringLiteral(":/desktop/i18n/translation_") + QLatin1String(locale) + QStringLiteral(".qm");
        EXPECT_TRUE(QFile::exists(path));
        QTranslator translator;
        EXPECT_TRUE(translator.load(path));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/desktop/i18n/translation_en.qm")));
}
