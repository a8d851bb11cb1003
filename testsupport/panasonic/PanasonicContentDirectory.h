#pragma once
// A Panasonic camera's card for tests: the ContentDirectory actions (Browse in
// pages of escaped DIDL-Lite, DestroyObject) answered for the camera
// simulator's control URL, and the files themselves on a server of their own
// port (as a real camera serves them on :50001), with X- headers, HEAD and
// scripted failures. Every action and file request is recorded.

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace panasonicsim {

// One DIDL-Lite item: the picture `id` with thumbnail and preview, and one
// "res" per (profile, file name) pair, all under `fileBase`.
QByteArray didlItem(const QString& id, const QString& title, const QString& fileBase,
                    const std::vector<std::pair<QString, QString>>& files, bool writable = true);

class PanasonicContentDirectory {
public:
    struct Action {
        std::string name;  // "Browse" or "DestroyObject"
        std::string soapAction;
        std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
        std::string body;
        int startingIndex = -1;  // of a Browse
    };
    struct Answer {
        int status = 200;
        std::string body;
    };
    struct File {
        QByteArray bytes;
        std::map<std::string, std::string> headers;  // "X-FILE_SIZE" and the like
    };

    explicit PanasonicContentDirectory(std::string address);
    ~PanasonicContentDirectory();

    // The file server; false when it cannot listen.
    bool start();
    void stop();
    // "http://127.0.0.5:41234"
    QString fileBase() const;

    // The listing, in the camera's order; Browse answers pages of `pageSize`.
    void setItems(std::vector<QByteArray> items);
    // One more item at the end of the listing.
    void addItem(QByteArray item);
    // The recorded TZ91 listing with its addresses moved to this file server.
    void setItemsFromFixture(const QByteArray& didl);
    void setPageSize(int pageSize);
    void failBrowseAt(int startingIndex, int status);
    void failDestroy(int status);
    // "/DO1030094.JPG" → bytes and headers.
    void addFile(const std::string& path, File file);
    // The next `times` requests for the path answer `status`.
    void failFile(const std::string& path, int times, int status);
    // File requests go unanswered from now on, until the server stops.
    void silenceFiles();

    // For the camera simulator's control URL.
    Answer answer(const std::string& soapAction, const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body);

    std::vector<Action> actions() const;
    std::vector<int> browseStartingIndexes() const;
    // "GET /DO1.JPG", "HEAD /DO1.JPG"
    std::vector<std::string> fileRequests() const;

private:
    std::string address_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    bool filesSilent_ = false;
    std::vector<QByteArray> items_;
    int pageSize_ = 100;
    std::map<int, int> browseFailures_;
    int destroyStatus_ = 200;
    std::map<std::string, File> files_;
    std::map<std::string, std::pair<int, int>> fileFailures_;  // path → (times, status)
    std::vector<Action> actions_;
    std::vector<std::string> fileRequests_;
};

}  // namespace panasonicsim
