#pragma once

#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QPushButton;
class QTextBrowser;

// The pop-up that slides up into the bottom-right corner of the screen with
// an icon, a title, a text, a link and a row of buttons. Fill it, then
// display() it: the layout is built once.
class NotifyDialog : public QWidget
{
    Q_OBJECT
public:
    explicit NotifyDialog(QWidget *parent = nullptr);
    ~NotifyDialog() override;

    void setIcon(const QPixmap &icon);
    void setTitle(const QString &title);
    void setContent(const QString &content);
    void setUrl(const QUrl &url);
    // The caller sets its text and connects its clicks.
    QPushButton *addButton();

signals:
    void cancel();
    void urlOpened();

public slots:
    void display();
    void hidden();
    // The link in the user's browser.
    void openUrl();
    // The link called in the background; its answer is not read.
    void postRequest();
    void onFinish(QNetworkReply *reply);
    void smoothShow();
    void onAnchorClicked(const QUrl &link);

private:
    void layoutContent();
    void openLink(const QUrl &link);
    int restingX() const;

    QTimer m_timer;
    int m_position = 0;
    QLabel *m_iconLabel;
    bool m_hasIcon = false;
    QPixmap m_icon;
    QLabel *m_titleLabel;
    QString m_title;
    QTextBrowser *m_textBrowser;
    QString m_content;
    QList<QPushButton *> m_buttons;
    QUrl m_url;
};
