// See AttributedString.h.
#include "AttributedString.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

// Builds styled text piece by piece and writes it into a QTextDocument. The modifiers end in
// addingAttributes(), which merges new attributes over a copy of the piece's own; the paragraph
// modifiers first edit, in withParagraph(), a style that several pieces may share. On output
// writeTo() walks the runs in order, using charFormatOf() for the characters and paragraphOf()
// with blockFormatOf() for the paragraphs. A shared style is read only then, so a change made
// after a piece was joined still shows.
std::optional<Ligature> ligatureFromRaw(int raw)
{
    // Checked before the cast so that the result is a declared enumerator: 1 gives default_, while
    // -1 and 3 give nothing.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<Ligature>(raw);
}

AttrText Component::addingAttributes(const Attributes& extra) const
{
    // Works on a copy, so this piece keeps its own map. When both hold the same key the extra
    // value wins. The result is a plain AttrText whatever the piece was: a Link keeps its link
    // attribute but no longer has the `url` member.
    Attributes merged = attributes();
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    return AttrText(string(), merged);
}

AttrText Component::addingAttribute(AttrKey key, const QVariant& value) const
{
    return addingAttributes({{key, value}});
}

AttrText Component::font(const QFont& font) const
{
    return addingAttribute(AttrKey::Font, font);
}

AttrText Component::foregroundColor(const QColor& color) const
{
    return addingAttribute(AttrKey::ForegroundColor, color);
}

AttrText Component::backgroundColor(const QColor& color) const
{
    return addingAttribute(AttrKey::BackgroundColor, color);
}

AttrText Component::baselineOffset(qreal offset) const
{
    return addingAttribute(AttrKey::BaselineOffset, offset);
}

AttrText Component::expansion(qreal expansion) const
{
    return addingAttribute(AttrKey::Expansion, expansion);
}

AttrText Component::kern(qreal kern) const
{
    return addingAttribute(AttrKey::Kern, kern);
}

AttrText Component::ligature(Ligature ligature) const
{
    // Stored as the raw number, so a reader gets the enum back through ligatureFromRaw().
    return addingAttribute(AttrKey::Ligature, static_cast<int>(ligature));
}

AttrText Component::obliqueness(float obliqueness) const
{
    return addingAttribute(AttrKey::Obliqueness, obliqueness);
}

AttrText Component::shadow(std::optional<QColor> color, qreal blurRadius, qreal offsetX, qreal offsetY) const
{
    return addingAttribute(AttrKey::Shadow, QVariant::fromValue(TextShadow{color, blurRadius, {offsetX, offsetY}}));
}

AttrText Component::strikethrough(int style, std::optional<QColor> color) const
{
    // Without a colour the colour key is left out, not cleared, so a colour set earlier stays:
    // strikethrough(1, red) followed by strikethrough(2) is still red. underline() and stroke()
    // work the same way.
    Attributes extra{{AttrKey::StrikethroughStyle, style}};
    if (color) {
        extra.insert(AttrKey::StrikethroughColor, *color);
    }
    return addingAttributes(extra);
}

AttrText Component::underline(int style, std::optional<QColor> color) const
{
    Attributes extra{{AttrKey::UnderlineStyle, style}};
    if (color) {
        extra.insert(AttrKey::UnderlineColor, *color);
    }
    return addingAttributes(extra);
}

AttrText Component::stroke(qreal width, std::optional<QColor> color) const
{
    Attributes extra{{AttrKey::StrokeWidth, width}};
    if (color) {
        extra.insert(AttrKey::StrokeColor, *color);
    }
    return addingAttributes(extra);
}

AttrText Component::textEffect(const QString& effect) const
{
    return addingAttribute(AttrKey::TextEffect, effect);
}

AttrText Component::writingDirection(int direction) const
{
    return addingAttribute(AttrKey::WritingDirection, direction);
}

AttrText Component::verticalGlyphForm() const
{
    return addingAttribute(AttrKey::VerticalGlyphForm, 1);
}

// Stores the style by value. The overload below stores a shared pointer under the same key, so
// whoever reads the key has to try both types, as mutableParagraphStyle() and paragraphOf() do.
AttrText Component::paragraphStyle(const ParagraphStyle& style) const
{
    return addingAttribute(AttrKey::ParagraphStyle, QVariant::fromValue(style));
}

AttrText Component::paragraphStyle(const MutableParagraphStyle& style) const
{
    return addingAttribute(AttrKey::ParagraphStyle, QVariant::fromValue(style));
}

MutableParagraphStyle Component::mutableParagraphStyle() const
{
    const QVariant held = attributes().value(AttrKey::ParagraphStyle);
    // A null shared pointer counts as no style and falls through to a new one, so the result can
    // be dereferenced without a check.
    if (held.canConvert<MutableParagraphStyle>() && held.value<MutableParagraphStyle>()) {
        return held.value<MutableParagraphStyle>();
    }
    if (held.canConvert<ParagraphStyle>()) {
        return std::make_shared<ParagraphStyle>(held.value<ParagraphStyle>());
    }
    return std::make_shared<ParagraphStyle>();
}

// The change is made in place when the piece already holds a mutable style, so the piece it was
// called on changes too. With b = a.headIndent(10), where a came from alignment(), a is indented
// by 10 as well. A piece with no style, or with one stored by value, is left as it was, because
// the change goes to a new object.
AttrText Component::withParagraph(const std::function<void(ParagraphStyle&)>& change) const
{
    MutableParagraphStyle style = mutableParagraphStyle();
    change(*style);
    return paragraphStyle(style);
}

AttrText Component::alignment(Qt::Alignment alignment) const
{
    return withParagraph([alignment](ParagraphStyle& s) { s.alignment = alignment; });
}

AttrText Component::firstLineHeadIndent(qreal indent) const
{
    return withParagraph([indent](ParagraphStyle& s) { s.firstLineHeadIndent = indent; });
}

AttrText Component::headIndent(qreal indent) const
{
    return withParagraph([indent](ParagraphStyle& s) { s.headIndent = indent; });
}

AttrText Component::tailIndent(qreal indent) const
{
    return withParagraph([indent](ParagraphStyle& s) { s.tailIndent = indent; });
}

AttrText Component::lineBreakMode(int mode) const
{
    return withParagraph([mode](ParagraphStyle& s) { s.lineBreakMode = mode; });
}

AttrText Component::lineHeight(qreal multiple, qreal maximum, qreal minimum) const
{
    return withParagraph([=](ParagraphStyle& s) {
        s.lineHeightMultiple = multiple;
        s.maximumLineHeight = maximum;
        s.minimumLineHeight = minimum;
    });
}

AttrText Component::lineSpacing(qreal spacing) const
{
    return withParagraph([spacing](ParagraphStyle& s) { s.lineSpacing = spacing; });
}

AttrText Component::paragraphSpacing(qreal after, qreal before) const
{
    return withParagraph([=](ParagraphStyle& s) {
        s.paragraphSpacing = after;
        s.paragraphSpacingBefore = before;
    });
}

AttrText Component::baseWritingDirection(int direction) const
{
    return withParagraph([direction](ParagraphStyle& s) { s.baseWritingDirection = direction; });
}

AttrText Component::hyphenationFactor(float factor) const
{
    return withParagraph([factor](ParagraphStyle& s) { s.hyphenationFactor = factor; });
}

AttrText Component::allowsDefaultTighteningForTruncation() const
{
    return withParagraph([](ParagraphStyle& s) { s.allowsDefaultTighteningForTruncation = true; });
}

AttrText Component::tabStops(const QList<qreal>& stops, qreal defaultTabInterval) const
{
    return withParagraph([=](ParagraphStyle& s) {
        s.tabStops = stops;
        s.defaultTabInterval = defaultTabInterval;
    });
}

AttrText Component::textBlocks(int blocks) const
{
    return withParagraph([blocks](ParagraphStyle& s) { s.textBlocks = blocks; });
}

AttrText Component::textLists(int lists) const
{
    return withParagraph([lists](ParagraphStyle& s) { s.textLists = lists; });
}

AttrText Component::tighteningFactorForTruncation(float factor) const
{
    return withParagraph([factor](ParagraphStyle& s) { s.tighteningFactorForTruncation = factor; });
}

AttrText Component::headerLevel(int level) const
{
    return withParagraph([level](ParagraphStyle& s) { s.headerLevel = level; });
}

Link::Link(QString text, QUrl givenUrl, Attributes attributes)
    : url(std::move(givenUrl)), m_string(std::move(text)), m_attributes(std::move(attributes))
{
    // Inserted last, so `url` replaces any link in the given attributes. It reads the member, as
    // the parameter has been moved from by now.
    m_attributes.insert(AttrKey::Link, url);
}

QString AttributedString::string() const
{
    QString joined;
    for (const Run& run : runs) {
        joined += run.text;
    }
    return joined;
}

namespace {

// Looks the style up in the same order as mutableParagraphStyle() but returns a copy, and nothing
// where that one makes defaults, so writing a document leaves shared styles untouched.
std::optional<ParagraphStyle> paragraphOf(const Attributes& attributes)
{
    const QVariant held = attributes.value(AttrKey::ParagraphStyle);
    if (held.canConvert<MutableParagraphStyle>() && held.value<MutableParagraphStyle>()) {
        return *held.value<MutableParagraphStyle>();
    }
    if (held.canConvert<ParagraphStyle>()) {
        return held.value<ParagraphStyle>();
    }
    return std::nullopt;
}

// An attribute shows in the document only if it has a branch here; a new key needs one to be
// visible.
QTextCharFormat charFormatOf(const Attributes& attributes)
{
    QTextCharFormat format;
    // The font goes first because setFont() sets every font property, underline, strike-out and
    // letter spacing included, and would overwrite what the branches below set.
    if (attributes.contains(AttrKey::Font)) {
        format.setFont(attributes.value(AttrKey::Font).value<QFont>());
    }
    if (attributes.contains(AttrKey::ForegroundColor)) {
        format.setForeground(attributes.value(AttrKey::ForegroundColor).value<QColor>());
    }
    if (attributes.contains(AttrKey::BackgroundColor)) {
        format.setBackground(attributes.value(AttrKey::BackgroundColor).value<QColor>());
    }
    // A missing key reads as 0, the same as no underline. Any other number gives the same plain
    // underline, and the colour counts only together with it.
    if (attributes.value(AttrKey::UnderlineStyle).toInt() != 0) {
        format.setFontUnderline(true);
        if (attributes.contains(AttrKey::UnderlineColor)) {
            format.setUnderlineColor(attributes.value(AttrKey::UnderlineColor).value<QColor>());
        }
    }
    if (attributes.value(AttrKey::StrikethroughStyle).toInt() != 0) {
        format.setFontStrikeOut(true);
    }
    if (attributes.contains(AttrKey::Kern)) {
        // Kerning is a distance added between letters, not a percentage of their width, so the
        // spacing type has to be set with it.
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(attributes.value(AttrKey::Kern).toReal());
    }
    if (attributes.contains(AttrKey::Link)) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.value(AttrKey::Link).toUrl().toString());
    }
    return format;
}

QTextBlockFormat blockFormatOf(const ParagraphStyle& style)
{
    QTextBlockFormat format;
    format.setAlignment(style.alignment);
    // Qt measures the first line from the left margin, while the style measures both indents from
    // the edge. With a first line at 0 and a head indent of 20, the margin is 20 and the text
    // indent -20: the first line starts at 0 and the others at 20.
    format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    format.setLeftMargin(style.headIndent);
    // A negative tail indent is a distance from the right edge, so -10 gives a right margin of 10.
    // Zero or a positive value gives no margin.
    format.setRightMargin(style.tailIndent < 0 ? -style.tailIndent : 0);
    format.setBottomMargin(style.paragraphSpacing);
    format.setTopMargin(style.paragraphSpacingBefore);
    // A block has a single line height setting, so a line spacing above 0 wins over the multiple.
    // The multiple becomes a percentage, 1.5 giving 150; with neither above 0 the default height
    // stays.
    if (style.lineSpacing > 0) {
        format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    } else if (style.lineHeightMultiple > 0) {
        format.setLineHeight(style.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    }
    format.setHeadingLevel(style.headerLevel);
    return format;
}

} // namespace

void AttributedString::writeTo(QTextDocument* document) const
{
    document->clear();
    QTextCursor cursor(document);
    // A paragraph takes the style of its first character, its line feed included: the run that
    // brings that character decides, with its paragraph style or with none (the defaults). The
    // paragraph after a line feed starts plain and waits for its own first character.
    bool paragraphDecided = false;
    for (const Run& run : runs) {
        const QTextCharFormat format = charFormatOf(run.attributes);
        const std::optional<ParagraphStyle> paragraph = paragraphOf(run.attributes);
        // Empty parts are kept, so there is one part more than there are line feeds: "a\n" gives
        // "a" and "", and a lone line feed gives two empty parts.
        const QStringList lines = run.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                // The plain format is passed explicitly because insertBlock() without one would
                // carry over the previous paragraph's style.
                cursor.insertBlock(QTextBlockFormat(), format);
                paragraphDecided = false;
            }
            const bool endsWithLineFeed = i + 1 < lines.size();
            // An empty last part brings no character, so it leaves the choice to the next run. For
            // the runs "A", "\n" and "B", "A" decides the first paragraph; the line feed opens a
            // second one but does not decide it, and "B" does.
            if (!paragraphDecided && (!lines.at(i).isEmpty() || endsWithLineFeed)) {
                cursor.setBlockFormat(paragraph ? blockFormatOf(*paragraph) : QTextBlockFormat());
                paragraphDecided = true;
            }
            cursor.insertText(lines.at(i), format);
        }
    }
}
