#pragma once
// A small HTTP/1.1 responder for operators' GET requests (metrics, health), served in the
// main thread's event loop. Whoever can reach its port may talk to it, so it holds little:
// a request head of at most MaxRequestBytes, at most MaxClients at once (more are closed at
// accept), each closed once answered, and any client that has not been answered and written
// to within the timeout is dropped. Main thread only.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace zul::net {

class HttpEndpoint : public QObject {
  Q_OBJECT
 public:
  static constexpr int MaxRequestBytes = 8 * 1024;
  static constexpr int MaxClients = 16;
  static constexpr int DefaultTimeoutMs = 5000;

  struct Response {
    int Status = 200;
    QByteArray ContentType = "text/plain; charset=utf-8";
    QByteArray Body;
  };
  // Given the path of a GET (without its query), in the main thread.
  using Handler = std::function<Response(const QByteArray& path)>;

  explicit HttpEndpoint(Handler handler, int timeoutMs = DefaultTimeoutMs, QObject* parent = nullptr);
  ~HttpEndpoint() override;

  bool Listen(const QHostAddress& address, quint16 port);
  QString ErrorString() const;
  quint16 Port() const;
  int Clients() const { return static_cast<int>(clients_.size()); }

  static QByteArray StatusLine(int status);

 private:
  struct Client;
  void Accept();
  void Read(Client& client);
  void Answer(Client& client, const Response& response);
  void Drop(Client& client);

  Handler handler_;
  int timeoutMs_;
  QTcpServer* server_;
  std::vector<Client*> clients_;  // owned
};

}  // namespace zul::net
