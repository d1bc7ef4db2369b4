#pragma once

#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

// One update the version check decided on: fetch what it needs, announce
// that it is ready, apply it when told to.
class UpdateTask : public QObject
{
    Q_OBJECT
public:
    UpdateTask(const QString &url, const QString &detail, QNetworkAccessManager *manager,
               QObject *parent = nullptr);
    ~UpdateTask() override;

    QString detail() const { return m_detail; }

signals:
    void finished();
    void updateExit();
    void sendPromptUpdate(UpdateTask *task);

public slots:
    virtual void start() = 0;
    virtual void onUpdate() = 0;
    // The user dismissed the prompt.
    virtual void onFinished();

protected:
    QString m_detail;
    QUrl m_url;
    QNetworkAccessManager *m_manager = nullptr;
};
