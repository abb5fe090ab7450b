// The privacy agreement asked for once, at the first start-up that passed the region check: a text
// with links to the service agreement and the privacy policy, "同意" and "不同意". Agreeing stores
// "kIsAgreePrivacyPolicy", runs `agreeBlock` and closes the window (ending its modal run);
// refusing ends the process at once with status 0. Only this window's own close ends its run.
#pragma once

#include <QDialog>
#include <QSettings>
#include <functional>

class CVHoverButton;
class QTextBrowser;

class PrivacyPolicyAlertWindowController : public QDialog {
    Q_OBJECT
public:
    PrivacyPolicyAlertWindowController(QSettings& defaults, QString agreementsHost, QWidget* parent = nullptr);

    static const QString AgreedKey;
    std::function<void()> agreeBlock;
    // How refusing ends the process (replaceable for tests); by default at once, without clean-up.
    static std::function<void(int status)>& exitProcess();

    QTextBrowser* contentTextView() const { return m_contentTextView; }
    CVHoverButton* agreeButton() const { return m_agreeButton; }
    CVHoverButton* disAgreeButton() const { return m_disAgreeButton; }
    void agree();

protected:
    void reject() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void setupContent();

    QSettings& m_defaults;
    QString m_agreementsHost;
    QTextBrowser* m_contentTextView;
    CVHoverButton* m_agreeButton;
    CVHoverButton* m_disAgreeButton;
};
