// Styled text composed declaratively: each piece is a component with its text and attributes;
// modifiers return a new piece with attributes added (never removed); `build` joins pieces in order
// into one AttributedString, which a text document shows. Attribute values that are objects (a
// mutable paragraph style) are shared references, as the screens expect: changing the shared
// style changes every piece that holds it.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>

class QTextDocument;

enum class AttrKey {
    Font,
    ForegroundColor,
    BackgroundColor,
    BaselineOffset,
    Expansion,
    Kern,
    Ligature,
    Obliqueness,
    Shadow,
    StrikethroughStyle,
    StrikethroughColor,
    UnderlineStyle,
    UnderlineColor,
    StrokeWidth,
    StrokeColor,
    TextEffect,
    WritingDirection,
    VerticalGlyphForm,
    ParagraphStyle,
    Link
};
using Attributes = QMap<AttrKey, QVariant>;

enum class Ligature { none = 0, default_ = 1, all = 2 };
std::optional<Ligature> ligatureFromRaw(int raw);

struct TextShadow {
    std::optional<QColor> color;
    qreal blurRadius = 0;
    QSizeF offset;
};

struct ParagraphStyle {
    Qt::Alignment alignment = Qt::AlignLeft;
    qreal firstLineHeadIndent = 0, headIndent = 0, tailIndent = 0;
    int lineBreakMode = 0;
    qreal lineHeightMultiple = 0, maximumLineHeight = 0, minimumLineHeight = 0, lineSpacing = 0;
    qreal paragraphSpacing = 0, paragraphSpacingBefore = 0;
    int baseWritingDirection = -1;
    float hyphenationFactor = 0;
    bool allowsDefaultTighteningForTruncation = false;
    QList<qreal> tabStops;
    qreal defaultTabInterval = 0;
    int textBlocks = 0, textLists = 0; // counts of the blocks and lists the screens attach
    float tighteningFactorForTruncation = 0;
    int headerLevel = 0;
};
// A style shared by reference: what a paragraph modifier changes in place.
using MutableParagraphStyle = std::shared_ptr<ParagraphStyle>;

Q_DECLARE_METATYPE(TextShadow)
Q_DECLARE_METATYPE(ParagraphStyle)
Q_DECLARE_METATYPE(MutableParagraphStyle)

// One run of text with its attributes; a joined string is a list of runs.
struct AttributedString {
    struct Run {
        QString text;
        Attributes attributes;
    };
    QList<Run> runs;

    QString string() const;
    // Writes the text, with fonts, colours, underline, links and paragraph spacing, into a document.
    // Each paragraph has the paragraph style of its first character (none: the defaults).
    void writeTo(QTextDocument* document) const;
};

struct AttrText;

struct Component {
    virtual ~Component() = default;
    virtual QString string() const = 0;
    virtual Attributes attributes() const = 0;
    virtual AttributedString attributedString() const { return {{{string(), attributes()}}}; }

    AttrText addingAttributes(const Attributes& extra) const;
    AttrText addingAttribute(AttrKey key, const QVariant& value) const;
    AttrText font(const QFont& font) const;
    AttrText foregroundColor(const QColor& color) const;
    AttrText backgroundColor(const QColor& color) const;
    AttrText baselineOffset(qreal offset) const;
    AttrText expansion(qreal expansion) const;
    AttrText kern(qreal kern) const;
    AttrText ligature(Ligature ligature) const;
    AttrText obliqueness(float obliqueness) const;
    AttrText shadow(std::optional<QColor> color, qreal blurRadius, qreal offsetX, qreal offsetY) const;
    AttrText strikethrough(int style, std::optional<QColor> color = std::nullopt) const;
    AttrText underline(int style, std::optional<QColor> color = std::nullopt) const;
    AttrText stroke(qreal width, std::optional<QColor> color = std::nullopt) const;
    AttrText textEffect(const QString& effect) const;
    AttrText writingDirection(int direction) const;
    AttrText verticalGlyphForm() const;

    AttrText paragraphStyle(const ParagraphStyle& style) const;
    AttrText paragraphStyle(const MutableParagraphStyle& style) const;
    // The style a paragraph modifier changes: the held mutable one itself, a mutable copy of an
    // immutable one, or a new one with the defaults.
    MutableParagraphStyle mutableParagraphStyle() const;
    AttrText alignment(Qt::Alignment alignment) const;
    AttrText firstLineHeadIndent(qreal indent) const;
    AttrText headIndent(qreal indent) const;
    AttrText tailIndent(qreal indent) const;
    AttrText lineBreakMode(int mode) const;
    AttrText lineHeight(qreal multiple, qreal maximum, qreal minimum) const;
    AttrText lineSpacing(qreal spacing) const;
    AttrText paragraphSpacing(qreal after, qreal before) const;
    AttrText baseWritingDirection(int direction) const;
    AttrText hyphenationFactor(float factor) const;
    AttrText allowsDefaultTighteningForTruncation() const;
    AttrText tabStops(const QList<qreal>& stops, qreal defaultTabInterval) const;
    AttrText textBlocks(int blocks) const;
    AttrText textLists(int lists) const;
    AttrText tighteningFactorForTruncation(float factor) const;
    AttrText headerLevel(int level) const;

private:
    AttrText withParagraph(const std::function<void(ParagraphStyle&)>& change) const;
};

struct AttrText : Component {
    AttrText(QString text = {}, Attributes attributes = {})
        : m_string(std::move(text)), m_attributes(std::move(attributes))
    {
    }
    QString string() const override { return m_string; }
    Attributes attributes() const override { return m_attributes; }

private:
    QString m_string;
    Attributes m_attributes;
};

struct Empty : Component {
    QString string() const override { return {}; }
    Attributes attributes() const override { return {}; }
};
struct Space : Component {
    QString string() const override { return QStringLiteral(" "); }
    Attributes attributes() const override { return {}; }
};
struct LineBreak : Component {
    QString string() const override { return QStringLiteral("\n"); }
    Attributes attributes() const override { return {}; }
};
struct Link : Component {
    Link(QString text, QUrl url, Attributes attributes = {});
    QString string() const override { return m_string; }
    Attributes attributes() const override { return m_attributes; }
    QUrl url;

private:
    QString m_string;
    Attributes m_attributes;
};

namespace NSAttributedStringBuilder {

template <typename... Components> AttributedString build(const Components&... components)
{
    AttributedString joined;
    (joined.runs.append(components.attributedString().runs), ...);
    return joined;
}

} // namespace NSAttributedStringBuilder
