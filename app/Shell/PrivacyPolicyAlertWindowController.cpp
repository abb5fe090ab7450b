// See PrivacyPolicyAlertWindowController.h.
#include "PrivacyPolicyAlertWindowController.h"

#include "Common/AttributedString.h"
#include "Common/HoverStyleButton.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WindowDrag.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <unistd.h>

// Puts the agreement in a frameless dialog of fixed size that can only be left by answering. The
// constructor connects the buttons and calls setupUI, which styles and lays out the window and
// ends with setupContent, which writes the text and its links into the browser's document. agree()
// saves the answer, lets the caller continue and then closes; the other button calls the
// replaceable exit function. The settings are held by reference and must outlive the dialog.
const QString PrivacyPolicyAlertWindowController::AgreedKey = QStringLiteral("kIsAgreePrivacyPolicy");

std::function<void(int)>& PrivacyPolicyAlertWindowController::exitProcess()
{
    // One function shared by all instances and returned by reference, so assigning to it replaces
    // the exit everywhere. The default `_exit` runs no static destructors or exit handlers and
    // does not flush stdio buffers.
    static std::function<void(int)> exit = [](int status) { ::_exit(status); };
    return exit;
}

PrivacyPolicyAlertWindowController::PrivacyPolicyAlertWindowController(QSettings& defaults, QString agreementsHost,
                                                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_defaults(defaults),
      m_agreementsHost(std::move(agreementsHost)), m_contentTextView(new QTextBrowser(this)),
      m_agreeButton(new CVHoverButton(this)), m_disAgreeButton(new CVHoverButton(this))
{
    // The style sheet in setupUI selects the window by this name; if the two differ, the rounded
    // panel is not drawn.
    setObjectName(QStringLiteral("PrivacyPolicyAlertWindowController"));
    setWindowTitle(QStringLiteral("隐私保护提示"));
    connect(m_agreeButton, &QPushButton::clicked, this, &PrivacyPolicyAlertWindowController::agree);
    // The exit function is looked up at the click, so a replacement set after construction still
    // applies. If a replacement returns, the dialog simply stays open.
    connect(m_disAgreeButton, &QPushButton::clicked, this, []() { exitProcess()(0); });
    setupUI();
}

void PrivacyPolicyAlertWindowController::setupUI()
{
    Ui::enableBackgroundDrag(this);
    // The window itself is clear; its content is the rounded dark panel, so the corners outside
    // the radius show what lies behind the window. Nothing inside reaches the corners (the text
    // and the buttons keep 24 points and more from every edge).
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    // The panel's look is bound to the object name so that it does not spread to child widgets,
    // and the browser is transparent so that the panel shows through.
    setStyleSheet(QStringLiteral("#PrivacyPolicyAlertWindowController { background: rgb(20,20,20); border-radius: "
                                 "12px; } QTextBrowser { background: transparent; border: none; }"));
    setFixedSize(460, 360);
    m_agreeButton->setText(QStringLiteral("同意"));
    m_agreeButton->normalBackColor = Ui::rgb(15, 186, 129, 0.87);
    m_agreeButton->hoverBackColor = Ui::rgb(15, 186, 129, 0.6);
    m_agreeButton->setBackgroundColor(m_agreeButton->normalBackColor);
    m_agreeButton->setTitleColor(Ui::rgb(34, 35, 37));
    m_agreeButton->setCornerRadius(6);
    m_agreeButton->setFixedSize(150, 36);
    m_disAgreeButton->setText(QStringLiteral("不同意"));
    m_disAgreeButton->normalBackColor = QColor::fromRgbF(1, 1, 1, 0);
    m_disAgreeButton->hoverBackColor = QColor::fromRgbF(1, 1, 1, 0.06f);
    m_disAgreeButton->normalBoardColor = Ui::rgb(49, 217, 172, 0.59);
    m_disAgreeButton->setBackgroundColor(m_disAgreeButton->normalBackColor);
    // The border colour is dereferenced here, so it has to be assigned first.
    m_disAgreeButton->setBorder(1, *m_disAgreeButton->normalBoardColor);
    m_disAgreeButton->setTitleColor(Ui::rgb(49, 217, 172, 0.86));
    m_disAgreeButton->setCornerRadius(8);
    m_disAgreeButton->setFixedSize(150, 36);
    // Otherwise the browser would try to load a clicked link in itself, in place of the agreement.
    // anchorClicked is still emitted, and the page is opened from there.
    m_contentTextView->setOpenLinks(false);
    OverlayScroller::attach(m_contentTextView);
    connect(m_contentTextView, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { Ui::openWebLink(url); });
    // The margins leave 400 of the 460 width; the buttons and their gap take 150 + 20 + 150 = 320,
    // and the equal stretches centre them.
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_disAgreeButton);
    buttons->addSpacing(20);
    buttons->addWidget(m_agreeButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 24);
    // The stretch factor gives the text the height the button row leaves over: 360 less the
    // margins of 30 and 24 is 306, less 36 for the buttons and the spacing between.
    layout->addWidget(m_contentTextView, 1);
    layout->addLayout(buttons);
    // The answer is the user's to give: Return presses only the button the focus (and its ring) is on,
    // and the window opens on the text to read, not on an answer.
    for (CVHoverButton* button : {m_disAgreeButton, m_agreeButton}) {
        // Push buttons in a QDialog are auto-default from the start, so this has to be switched
        // off on each.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_contentTextView->setFocus(Qt::OtherFocusReason);
    setupContent();
}

void PrivacyPolicyAlertWindowController::setupContent()
{
    QFont light;
    light.setPixelSize(14);
    light.setWeight(QFont::Light);
    QFont regular;
    regular.setPixelSize(14);
    const QColor dim = Ui::rgb(223, 236, 253, 0.6);
    const QColor text = Ui::rgb(223, 236, 253, 0.86);
    const QColor green = Ui::rgb(49, 217, 172, 0.86);
    const Attributes linkLook{{AttrKey::Font, regular}, {AttrKey::ForegroundColor, green}};
    // The pieces form one running text, and the line breaks inside them separate the paragraphs.
    // The link paths start with a slash and are appended directly to the host, which must
    // therefore bring its scheme and no trailing slash.
    const AttributedString agreement = NSAttributedStringBuilder::build(
        AttrText(QStringLiteral("我们非常重视您的隐私保护和个人信息保护，在您首次加速前以下信息请知悉：\n"))
            .font(light)
            .foregroundColor(dim)
            .paragraphSpacing(5, 0),
        AttrText(
            QStringLiteral("1、Corvane加速器在任何时候都不会篡改、解密、存储您的上网信息数据。\n2、您的网络性能数据（"
                           "如延迟、丢包、ip等）之后被用于提高加速效果和您的网络体验。\n3、您可在"))
            .font(regular)
            .foregroundColor(text),
        AttrText(QStringLiteral("「个人中心」")).font(regular).foregroundColor(green),
        AttrText(QStringLiteral("查看")).font(regular).foregroundColor(text),
        Link(QStringLiteral("服务协议"), QUrl(m_agreementsHost + QStringLiteral("/member-agr")), linkLook),
        AttrText(QStringLiteral("与")).font(regular).foregroundColor(text),
        Link(QStringLiteral("隐私政策"), QUrl(m_agreementsHost + QStringLiteral("/protocol")), linkLook),
        AttrText(
            QStringLiteral("的全部内容。确认您已知悉并同意以上所有内容，再继续使用Corvane加速器，感谢您的信任。\n您点击"
                           "“同意”即表示您已经阅读并同意以上协议的全部内容。"))
            .font(regular)
            .foregroundColor(text));
    agreement.writeTo(m_contentTextView->document());
    // Every paragraph justified, as the agreement text is set.
    QTextCursor cursor(m_contentTextView->document());
    cursor.select(QTextCursor::Document);
    // Only the alignment is set in this format, so merging it leaves the paragraph spacing written
    // above untouched.
    QTextBlockFormat justified;
    justified.setAlignment(Qt::AlignJustify);
    cursor.mergeBlockFormat(justified);
}

void PrivacyPolicyAlertWindowController::agree()
{
    // Stored and synced before anything else runs, so the answer is kept even if a later step ends
    // the process.
    m_defaults.setValue(AgreedKey, true);
    m_defaults.sync();
    if (agreeBlock) {
        // The caller's continuation runs while the window is still open; accept() ends the modal
        // run only after it returns.
        agreeBlock();
    }
    accept();
}

void PrivacyPolicyAlertWindowController::paintEvent(QPaintEvent*)
{
    // A clear window paints no background of its own: the rounded panel of the style sheet is
    // drawn here.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// QDialog also routes a close request from the window manager through reject(), so with this left
// empty the dialog stays open for that as well.
void PrivacyPolicyAlertWindowController::reject()
{
    // Escape does not answer the agreement; only its two buttons do.
}
