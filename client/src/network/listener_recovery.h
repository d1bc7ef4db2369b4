#pragma once

class QTcpServer;

// Qt stops a listening server for good when accepting fails for want of
// descriptors; this one takes up accepting again a moment later, so the
// server answers as soon as descriptors are free again.
void keepAccepting(QTcpServer *server);

// The pause before accepting again; tests shorten it.
int acceptRetryMs();
void setAcceptRetryMs(int milliseconds);
