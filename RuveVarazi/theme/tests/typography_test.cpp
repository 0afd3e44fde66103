#include "theme/Typography.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "platform/NotificationCenter.h"
#include "support/ui/qt_printers.h"
#include "theme/Icons.h"
#include "theme/TextReadingPosition.h"
#include "theme/TextScaling.h"
#include "theme/TextSettings.h"

namespace fm::ui {
namespace {

// Each case starts and ends at scale 1.0 with the system font.
class TypographyTest : public ::testing::Test {
  protected:
    void SetUp() override { TextScaling::applyText(1.0, UIFontChoice::system); }
    void TearDown() override { TextScaling::applyText(1.0, UIFontChoice::system); }
    static double px(const QFont& f) { return f.pointSizeF() / 0.75; }
};

TEST_F(TypographyTest, TypeStylesAtScaleOneAndTwo) {
    EXPECT_EQ(ThemeText::textScale(), 1.0);
    EXPECT_DOUBLE_EQ(px(ThemeText::font(TypeStyle::body)), 13);
    EXPECT_EQ(ThemeText::font(TypeStyle::body).weight(), QFont::Normal);
    EXPECT_GE(ThemeText::lineHeight(TypeStyle::body), 16);
    EXPECT_EQ(ThemeText::font(TypeStyle::bodyStrong).weight(), QFont::DemiBold);
    TextScaling::applyText(2.0, UIFontChoice::system);
    // Read right after the change: rebuilt lazily at the new scale.
    EXPECT_DOUBLE_EQ(px(ThemeText::font(TypeStyle::caption)), 22);
    const QFontMetricsF m(ThemeText::font(TypeStyle::caption));
    EXPECT_EQ(ThemeText::lineHeight(TypeStyle::caption), std::max(28.0, std::ceil(m.ascent() + m.descent() + m.leading())));
    EXPECT_EQ(ThemeText::scaled(10), 20);
}

TEST_F(TypographyTest, FontsAreCachedPerGenerationAndMonospacedStaysMonospaced) {
    const QFont& a = ThemeText::font(false, 13, FontWeight::regular);
    const QFont& b = ThemeText::font(false, 13, FontWeight::regular);
    EXPECT_EQ(&a, &b);
    TextScaling::applyText(1.0, UIFontChoice::serif);
    const QFont mono = ThemeText::font(TypeStyle::mono);
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    EXPECT_TRUE(QFontInfo(ThemeText::font(TypeStyle::monoStrong)).fixedPitch());
    EXPECT_FALSE(QFontInfo(ThemeText::font(TypeStyle::body)).fixedPitch());
    EXPECT_NE(ThemeText::font(TypeStyle::body).family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST_F(TypographyTest, LegibleNeedsAnInstalledVerdana) {
    const QFont regular = ThemeText::proportionalFont(UIFontChoice::legible, 13, FontWeight::medium);
    const QFont strong = ThemeText::proportionalFont(UIFontChoice::legible, 13, FontWeight::semibold);
    if (ThemeText::hasVerdana()) {
        EXPECT_EQ(regular.family(), "Verdana");
        EXPECT_EQ(regular.weight(), QFont::Normal);
        EXPECT_EQ(strong.weight(), QFont::Bold);
    } else {
        EXPECT_EQ(regular.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
}

TEST_F(TypographyTest, SectionHeaderTracking) {
    struct Case {
        TypeStyle style;
        QString text;
        double tracking;
    };
    const Case cases[] = {
        {TypeStyle::sectionHeader, "Inbox", 0.04},     {TypeStyle::sectionHeader, "2024", 0},
        {TypeStyle::sectionHeader, QString::fromUtf8("受信箱"), 0}, {TypeStyle::sectionHeader, QString::fromUtf8("Ящик"), 0.04},
        {TypeStyle::captionStrong, "Inbox", 0},         {TypeStyle::sectionHeader, "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ThemeText::tracking(c.style, c.text), c.tracking) << c.text.toStdString();
}

TEST_F(TypographyTest, TextMetricRecomputesOncePerGeneration) {
    int computed = 0;
    TextMetric<double> metric([&] {
        ++computed;
        return ThemeText::textScale();
    });
    EXPECT_EQ(metric.value(), 1.0);
    EXPECT_EQ(metric.value(), 1.0);
    TextScaling::applyText(1.5, UIFontChoice::system);
    EXPECT_EQ(metric.value(), 1.5);
    EXPECT_EQ(computed, 2);
}

class AwareEdit : public QTextEdit, public TextScaleAware {
  public:
    void applyTextScale() override { ++calls; }
    int calls = 0;
};

TEST_F(TypographyTest, ATextChangeConvertsTaggedWidgetsInPlace) {
    QObject context;
    int will = 0, did = 0;
    double scaleSeenByWill = 0;
    NotificationCenter::shared().addObserver(TextScaling::kTextWillChange, &context, [&](const Notification&) {
        ++will;
        scaleSeenByWill = ThemeText::textScale();
    });
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, &context, [&](const Notification&) { ++did; });

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<QLabel*> tagged, untagged;
    for (int i = 0; i < 100; ++i) {
        auto* l = new QLabel(QString("label %1").arg(i));
        ThemeText::setTypeStyle(l, i % 2 ? TypeStyle::body : TypeStyle::headline);
        tagged.push_back(l);
        layout->addWidget(l);
        auto* u = new QLabel("untouched");
        QFont f = u->font();
        f.setPointSizeF(9);
        u->setFont(f);
        untagged.push_back(u);
        layout->addWidget(u);
    }
    auto* edit = new QLineEdit;
    ThemeText::setFont(edit, FontKey{12, FontWeight::medium, false});
    layout->addWidget(edit);
    auto* text = new QTextEdit;
    QTextCursor writer(text->document());
    QTextCharFormat big;
    big.setFont(ThemeText::font(TypeStyle::headline));
    writer.insertText("Headline ", big);
    QTextCharFormat foreign;
    // A font no theme key makes (9 pt would be the 12-point callout).
    QFont nine;
    nine.setPointSizeF(7);
    foreign.setFont(nine);
    writer.insertText("foreign", foreign);
    layout->addWidget(text);
    auto* aware = new AwareEdit;
    layout->addWidget(aware);
    auto* button = new QPushButton("Get mail");
    Icons::setIcon(button, "envelope", 16);
    layout->addWidget(button);
    TextScaling::addWindow(&window);
    int widths = 0;
    ScaledLength::scaledConstant(&window, 10, [&](int v) { widths = v; });
    EXPECT_EQ(widths, 10);

    TextScaling::applyText(1.25, UIFontChoice::system);
    TextScaling::applyText(1.25, UIFontChoice::system);  // unchanged: nothing posted
    EXPECT_EQ(will, 1);
    EXPECT_EQ(did, 1);
    EXPECT_EQ(scaleSeenByWill, 1.0);
    EXPECT_EQ(widths, 13);  // 12.5 rounds half away from zero
    EXPECT_DOUBLE_EQ(px(tagged[0]->font()), 15 * 1.25);
    EXPECT_DOUBLE_EQ(px(tagged[1]->font()), 13 * 1.25);
    EXPECT_DOUBLE_EQ(untagged[0]->font().pointSizeF(), 9);
    EXPECT_DOUBLE_EQ(px(edit->font()), 12 * 1.25);
    EXPECT_EQ(button->iconSize(), QSize(20, 20));
    EXPECT_EQ(aware->calls, 1);
    QTextCursor c(text->document());
    c.setPosition(1);
    EXPECT_DOUBLE_EQ(px(c.charFormat().font()), 15 * 1.25);
    c.setPosition(12);
    EXPECT_DOUBLE_EQ(c.charFormat().font().pointSizeF(), 7);

    TextScaling::applyText(1.0, UIFontChoice::system);
    EXPECT_EQ(widths, 10);
    EXPECT_DOUBLE_EQ(px(tagged[0]->font()), 15);
}

TEST_F(TypographyTest, AReusedCellOutOfItsWindowCatchesUpFromItsStamp) {
    QLabel cell;
    ThemeText::setTypeStyle(&cell, TypeStyle::body);
    auto* inner = new QTextEdit(&cell);
    QTextCharFormat f;
    f.setFont(ThemeText::font(TypeStyle::callout));
    inner->textCursor().insertText("x", f);
    TextScaling::stamp(&cell);
    TextScaling::applyText(1.25, UIFontChoice::system);
    TextScaling::applyText(1.5, UIFontChoice::system);
    EXPECT_DOUBLE_EQ(px(cell.font()), 13);  // not registered: untouched so far
    TextScaling::catchUp(&cell);
    EXPECT_DOUBLE_EQ(px(cell.font()), 13 * 1.5);
    QTextCursor c(inner->document());
    c.setPosition(1);
    EXPECT_DOUBLE_EQ(px(c.charFormat().font()), 12 * 1.5);
}

TEST_F(TypographyTest, ReadingPositionSurvivesATextSizeChange) {
    QTextEdit view;
    view.resize(400, 300);
    ThemeText::setTypeStyle(&view, TypeStyle::body);
    QString text;
    for (int i = 0; i < 400; ++i) text += QString("Line %1 of a long message body.\n").arg(i);
    view.setPlainText(text);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(TextReadingPosition::capture(view));  // at the very top
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const auto before = TextReadingPosition::capture(view);
    ASSERT_TRUE(before);
    const QString lineBefore = view.document()->findBlock(before->characterIndex).text();
    TextScaling::addWindow(&view);
    TextScaling::applyText(1.5, UIFontChoice::system);
    QCoreApplication::processEvents();
    before->restore(view);
    const auto after = TextReadingPosition::capture(view);
    ASSERT_TRUE(after);
    EXPECT_EQ(view.document()->findBlock(after->characterIndex).text(), lineBefore);
    // An index past the end uses the last character.
    TextReadingPosition{1 << 30, 0}.restore(view);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST(Icons, TableAndUnknownNames) {
    EXPECT_EQ(Icons::freedesktopName("wifi.slash"), QString("network-wireless-offline-symbolic"));
    EXPECT_FALSE(Icons::freedesktopName("no.such.symbol"));
    EXPECT_FALSE(Icons::symbol("no.such.symbol", 13));
    for (const auto& m : Icons::table()) {
        EXPECT_TRUE(Icons::symbol(QString::fromLatin1(m.symbol.data(), static_cast<int>(m.symbol.size())), 16))
            << m.symbol;
    }
    QPixmap empty(8, 8);
    empty.fill(Qt::transparent);
    EXPECT_EQ(Icons::inkOffset(empty), QPointF(0, 0));
    QPixmap high(16, 16);
    high.fill(Qt::transparent);
    {
        QPainter p(&high);
        p.fillRect(QRect(0, 0, 16, 4), Qt::black);
    }
    EXPECT_EQ(Icons::inkOffset(high).x(), 0);
    EXPECT_LT(Icons::inkOffset(high).y(), 0);
}

class TextSettingsTest : public TypographyTest {
  protected:
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::memoryOnly();
    TextSettings settings_{defaults_.get()};
    int bodyPosts() const { return posts_; }
    void SetUp() override {
        TypographyTest::SetUp();
        NotificationCenter::shared().addObserver(TextSettings::kBodyDidChange, &context_,
                                                 [this](const Notification&) { ++posts_; });
    }
    QObject context_;
    int posts_ = 0;
};

TEST_F(TextSettingsTest, StoredValuesReadWithTheirFallbacks) {
    struct Case {
        const char* key;
        QVariant value;
        int size, zoom;
    };
    defaults_->set(TextSettings::kSize, 120);
    EXPECT_EQ(settings_.textSize(), 100);
    defaults_->set(TextSettings::kSize, QString("150"));
    EXPECT_EQ(settings_.textSize(), 100);
    defaults_->set(TextSettings::kSize, 150);
    EXPECT_EQ(settings_.textSize(), 150);
    defaults_->set(TextSettings::kUIFont, QString("comic"));
    EXPECT_EQ(settings_.uiFontChoice(), UIFontChoice::system);
    defaults_->set(TextSettings::kPlainTextFont, QString("Monospaced"));
    EXPECT_EQ(settings_.plainTextFont(), PlainTextFont::proportional);
    for (auto [stored, read] : std::initializer_list<std::pair<int, int>>{{-5, 50}, {0, 100}, {10000, 300}, {400, 300}, {75, 75}}) {
        defaults_->set(TextSettings::kBodyZoom, stored);
        EXPECT_EQ(settings_.bodyZoom(), read) << stored;
    }
    // Reading never rewrites.
    EXPECT_EQ(defaults_->integer(TextSettings::kBodyZoom), 75);
    EXPECT_EQ(defaults_->string(TextSettings::kUIFont), QString("comic"));
}

TEST_F(TextSettingsTest, ApplyUsesScaleAndFallsBackFromMissingVerdana) {
    defaults_->set(TextSettings::kSize, 150);
    defaults_->set(TextSettings::kUIFont, QString("legible"));
    settings_.apply();
    EXPECT_EQ(ThemeText::textScale(), 1.5);
    EXPECT_EQ(ThemeText::uiFontChoice(), ThemeText::hasVerdana() ? UIFontChoice::legible : UIFontChoice::system);
    EXPECT_EQ(defaults_->string(TextSettings::kUIFont), QString("legible"));
    settings_.setTextSize(95);
    EXPECT_EQ(defaults_->integer(TextSettings::kSize), 100);
    EXPECT_EQ(ThemeText::textScale(), 1.0);
}

TEST_F(TextSettingsTest, BodyZoomSteps) {
    settings_.zoomBodyIn();
    EXPECT_EQ(defaults_->integer(TextSettings::kBodyZoom), 110);
    defaults_->remove(TextSettings::kBodyZoom);
    settings_.zoomBodyOut();
    EXPECT_EQ(defaults_->integer(TextSettings::kBodyZoom), 90);
    defaults_->remove(TextSettings::kBodyZoom);
    posts_ = 0;
    settings_.resetBodyZoom();
    settings_.setBodyZoom(100);
    EXPECT_EQ(posts_, 0);
    EXPECT_FALSE(defaults_->contains(TextSettings::kBodyZoom));

    defaults_->set(TextSettings::kBodyZoom, 105);
    settings_.zoomBodyIn();
    EXPECT_EQ(settings_.bodyZoom(), 110);
    defaults_->set(TextSettings::kBodyZoom, 105);
    settings_.zoomBodyOut();
    EXPECT_EQ(settings_.bodyZoom(), 100);

    defaults_->set(TextSettings::kBodyZoom, 300);
    posts_ = 0;
    settings_.zoomBodyIn();
    defaults_->set(TextSettings::kBodyZoom, 50);
    settings_.zoomBodyOut();
    EXPECT_EQ(posts_, 0);
    settings_.setBodyZoom(20);
    EXPECT_EQ(posts_, 0);  // already 50
    defaults_->set(TextSettings::kBodyZoom, 400);
    settings_.zoomBodyOut();
    EXPECT_EQ(settings_.bodyZoom(), 250);
    defaults_->set(TextSettings::kBodyZoom, 400);
    posts_ = 0;
    settings_.resetBodyZoom();
    EXPECT_EQ(defaults_->integer(TextSettings::kBodyZoom), 100);
    EXPECT_EQ(posts_, 1);
    settings_.setPlainTextFont(PlainTextFont::monospaced);
    EXPECT_EQ(posts_, 2);
    EXPECT_EQ(settings_.plainTextFont(), PlainTextFont::monospaced);
}

}  // namespace
}  // namespace fm::ui
