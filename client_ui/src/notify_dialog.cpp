/*
 * Implements the sliding notification window. Setters only store the icon, title, text, link and
 * buttons. display() builds the grid layout the first time, places the window just below the
 * desktop at the available area's right edge, and starts a 10 ms timer. On each tick smoothShow
 * lifts it 5 pixels until its bottom reaches the bottom of the primary screen's available area.
 * The notice's link, and any link clicked in the text, is opened in the browser or called in the
 * background only if it is http or https with a host; refused links are logged through
 * redactedUrl. For background calls, only the answer's error is read.
 */
#include "notify_dialog.h"

#include "log_excerpt.h"
#include "url_redaction.h"

#include <QDebug>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>

namespace {

constexpr int SlideIntervalMs = 10;
constexpr int SlideStep = 5;

// Links come from the server: only web pages are opened or called.
bool isWebLink(const QUrl &url)
{
    // The scheme is compared in lower case, so "HTTPS" passes. A "file" link fails on both its
    // scheme and its empty host.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool refused(const QUrl &url)
{
    if (isWebLink(url))
        return false;
    qWarning().noquote() << "notify link refused, not a web page:" << redactedUrl(url);
    return true;
}

QRect availableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen an empty rectangle is returned, so positions are computed from 0,0.
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

NotifyDialog::NotifyDialog(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint),
      m_iconLabel(new QLabel(this)),
      m_titleLabel(new QLabel(this)),
      m_textBrowser(new QTextBrowser(this))
{
    m_timer.setInterval(SlideIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &NotifyDialog::smoothShow);

    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->setFixedWidth(500);
    m_titleLabel->setWordWrap(true);

    m_textBrowser->setFixedHeight(200);
    m_textBrowser->setFocusPolicy(Qt::NoFocus);
    m_textBrowser->setReadOnly(true);
    // The browser does not follow links itself: every clicked anchor goes through onAnchorClicked
    // and the web-link check.
    m_textBrowser->setOpenLinks(false);
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this, &NotifyDialog::onAnchorClicked);

    setWindowTitle(tr("Notify"));
    QPalette white = palette();
    white.setColor(QPalette::All, QPalette::Window, QColor(255, 255, 255));
    setPalette(white);
}

NotifyDialog::~NotifyDialog()
{
    m_timer.stop();
    hide();
    // cancel is emitted here too, so listeners hear of the close whether the pop-up was hidden or
    // deleted.
    emit cancel();
}

void NotifyDialog::setIcon(const QPixmap &icon)
{
    m_icon = icon;
    m_hasIcon = true;
}

void NotifyDialog::setTitle(const QString &title)
{
    m_title = title;
}

void NotifyDialog::setContent(const QString &content)
{
    m_content = content;
}

void NotifyDialog::setUrl(const QUrl &url)
{
    m_url = url;
}

QPushButton *NotifyDialog::addButton()
{
    auto *button = new QPushButton(this);
    m_buttons.append(button);
    return button;
}

void NotifyDialog::layoutContent()
{
    auto *grid = new QGridLayout;
    int column = 0;
    if (m_hasIcon) {
        m_iconLabel->setPixmap(m_icon);
        grid->addWidget(m_iconLabel, 0, 0, 2, 1, Qt::AlignTop);
        // With an icon, the icon takes column 0, the spacer column 1 and the title column 2;
        // without one, the spacer takes 0 and the title 1.
        ++column;
    }
    m_iconLabel->setVisible(m_hasIcon);
    grid->addItem(new QSpacerItem(7, 1, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, column, 2, 1);

    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setText(m_title);
    grid->addWidget(m_titleLabel, 0, column + 1, 2, 1);

    int row = 2;
    // Rows 0-1 hold the title and row 2 a spacer. Content takes rows 3-4, so the buttons land in
    // row 5, or in row 3 when there is no text.
    grid->addItem(new QSpacerItem(1, 7, QSizePolicy::Fixed, QSizePolicy::Fixed), row++, 0);

    if (!m_content.isEmpty()) {
        m_textBrowser->setText(m_content);
        // A column span of -1 stretches the text across to the last column.
        grid->addWidget(m_textBrowser, row, 0, 2, -1);
        row += 2;
    }
    m_textBrowser->setVisible(!m_content.isEmpty());

    if (!m_buttons.isEmpty()) {
        auto *buttonRow = new QHBoxLayout;
        for (QPushButton *button : qAsConst(m_buttons))
            buttonRow->addWidget(button);
        grid->addLayout(buttonRow, row, 0, 1, -1, Qt::AlignRight);
    }
    setLayout(grid);
}

int NotifyDialog::restingX() const
{
    const QRect area = availableArea();
    // Puts the right edge flush with the available area. For example, area x 0 and width 1920 with
    // a frame width of 520 gives x 1400.
    return area.x() + area.width() - frameGeometry().width();
}

void NotifyDialog::display()
{
    // The layout is built only once; a later display() reuses it as it is.
    if (!layout())
        layoutContent();
    // Start just below the whole desktop, then rise into view.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect();
    m_position = desktop.y() + desktop.height();
    // adjustSize comes before move so that restingX reads the final frame width.
    adjustSize();
    move(restingX(), m_position);
    show();
    m_timer.start();
}

void NotifyDialog::smoothShow()
{
    m_position -= SlideStep;
    move(restingX(), m_position);
    const QRect area = availableArea();
    // For example, an area of y 0 and height 1040 with a frame height of 300 stops once the
    // position is at most 740. From a desktop bottom of 1080 that takes 68 ticks, about 0.7 s.
    if (m_position <= area.y() + area.height() - frameGeometry().height())
        m_timer.stop();
}

void NotifyDialog::hidden()
{
    // Only hides the pop-up; it is not deleted here.
    hide();
    emit cancel();
}

void NotifyDialog::openLink(const QUrl &link)
{
    if (refused(link))
        return;
    QDesktopServices::openUrl(link);
    // urlOpened is emitted only for a link that passed the check.
    emit urlOpened();
}

void NotifyDialog::openUrl()
{
    openLink(m_url);
}

void NotifyDialog::onAnchorClicked(const QUrl &link)
{
    openLink(link);
}

void NotifyDialog::postRequest()
{
    // The background call applies the same web-link rule as opening in the browser.
    if (refused(m_url))
        return;
    // One manager per call, gone with its answer.
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &NotifyDialog::onFinish);
    connect(manager, &QNetworkAccessManager::finished, manager, &QObject::deleteLater);
    manager->get(QNetworkRequest(m_url));
}

void NotifyDialog::onFinish(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError)
        return;
    // The error text may quote the link with its access codes.
    QString error = reply->errorString();
    error.replace(reply->url().toString(), redactedUrl(reply->url()));
    qCritical().noquote() << "silent send info error" << logExcerpt(error);
}
