// Attachment uploads. Files are stored under random names in a folder beside the database;
// the name a client gives is kept only as a label. Downloads need no session: the random
// name is the capability, and most uploads are ciphertext anyway.
//
// Bounds (options of the node):
//   --upload-quota MIB          bytes one account may keep of its own uploads (default 2048)
//   --visitor-upload-quota MIB  bytes the web visitors of one share link may keep (default
//                               256); they never count against the account's own quota, and
//                               go when their conversation expires

#include "routes.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "random_id.hpp"
#include "router.hpp"
#include "visitors.hpp"
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace tav::devnode {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A 50 MiB video plus the 16-byte tag of its encryption.
constexpr std::size_t kMaxUploadBytes = 50ULL * 1024 * 1024 + 16;
// The whole multipart body: the file, its part headers and the small fields beside it.
constexpr std::size_t kMaxUploadBodyBytes = kMaxUploadBytes + 64 * 1024;
constexpr const char* kQuotaExceeded = "上传空间已用完";
constexpr const char* kVisitorQuotaExceeded = "访客上传空间已用完";

struct MimeType {
    const char* extension;
    const char* type;
};

// The types clients assign by extension. Text types are listed so that uploads keep their
// label, but they are never served as text (see servedContentType).
constexpr MimeType kMimeTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".heic", "image/heic"},
    {".heif", "image/heic"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".3gp", "video/3gpp"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/mp4"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".flac", "audio/flac"},
    {".txt", "text/plain; charset=utf-8"},
    {".log", "text/plain; charset=utf-8"},
    {".md", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
};

std::string mimeTypeForName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return "application/octet-stream";
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kMimeTypes) {
        if (extension == known) {
            return type;
        }
    }
    return "application/octet-stream";
}

// Pictures, sound and video are served with their type so that pages can show them; anything
// else (text, HTML-like, PDF, unknown) only as bytes, since the node's own pages share this
// origin.
std::string servedContentType(const std::string& mimeType) {
    for (const char* prefix : {"image/", "video/", "audio/"}) {
        if (mimeType.rfind(prefix, 0) == 0) {
            return mimeType;
        }
    }
    return "application/octet-stream";
}

fs::path uploadFolder(const NodeContext& context) {
    return fs::path(context.config.databasePath).parent_path() / "uploads";
}

// The last path piece of the client's file name, checked like any label.
std::string displayName(const std::string& given) {
    std::string name = given;
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    name = cleanLabel(name, 255, "文件名过长", "文件名包含无效字符");
    return name.empty() ? "文件" : name;
}

// The multipart body of an upload as it arrives: the first part named "file" goes straight
// to a partial file beside its final place, the "encrypted" flag is kept, anything else is
// read past. A file beyond `room` bytes stops being written (and is removed) but is still
// read to its end, so that the connection stays usable for the refusal.
class IncomingUpload {
public:
    IncomingUpload(fs::path partial, std::int64_t room)
        : _partial(std::move(partial)), _room(room) {}
    ~IncomingUpload() { discardFile(); }
    IncomingUpload(const IncomingUpload&) = delete;
    IncomingUpload& operator=(const IncomingUpload&) = delete;

    bool beginPart(const httplib::MultipartFormData& part) {
        _current = Part::Other;
        if (part.name == "file" && !_hasFile) {
            _current = Part::File;
            _hasFile = true;
            _fileName = part.filename;
            if (_room > 0) {
                _created = true;
                _out.open(_partial, std::ios::binary | std::ios::trunc);
                _writeFailed = !_out;
            }
        } else if (part.name == "encrypted") {
            _current = Part::Encrypted;
            _encryptedFlag.clear();
        }
        return true;
    }

    bool receive(const char* data, std::size_t length) {
        if (_current == Part::File) {
            _size += static_cast<std::int64_t>(length);
            if (!_out.is_open()) {
                return true;
            }
            if (_size > _room) {
                discardFile();
            } else if (!_out.write(data, static_cast<std::streamsize>(length))) {
                _writeFailed = true;
                discardFile();
            }
        } else if (_current == Part::Encrypted && _encryptedFlag.size() < 8) {
            _encryptedFlag.append(data, std::min<std::size_t>(length, 8));
        }
        return true;
    }

    bool hasFile() const { return _hasFile; }
    const std::string& fileName() const { return _fileName; }
    std::int64_t size() const { return _size; }
    bool encrypted() const { return _encryptedFlag == "1"; }

    // Completes the file and moves it to `target`; false when it was not kept whole.
    bool keepAs(const fs::path& target) {
        if (_writeFailed || !_out.is_open()) {
            return false;
        }
        _out.close();
        std::error_code error;
        if (!_out || (fs::rename(_partial, target, error), error)) {
            discardFile();
            return false;
        }
        _created = false;
        return true;
    }

private:
    enum class Part { Other, File, Encrypted };

    void discardFile() {
        if (_out.is_open()) {
            _out.close();
        }
        if (_created) {
            std::error_code ignored;
            fs::remove(_partial, ignored);
            _created = false;
        }
    }

    const fs::path _partial;
    const std::int64_t _room;
    std::ofstream _out;
    Part _current = Part::Other;
    bool _hasFile = false;
    bool _created = false;
    bool _writeFailed = false;
    std::string _fileName;
    std::int64_t _size = 0;
    std::string _encryptedFlag;
};

// Who an upload comes from: an account with its session, or a web visitor of one of its
// links.
struct Uploader {
    std::string accountId;
    std::string linkId;         // set for a visitor
    std::string conversationId; // set for a visitor
};

// What counts against the uploader's quota: the account's own uploads, or those of the link's
// visitors.
std::int64_t uploadedBytes(Database& db, const Uploader& uploader) {
    auto sum = uploader.linkId.empty()
                   ? db.prepare("SELECT COALESCE(SUM(size), 0) FROM uploads WHERE "
                                "owner_account_id = ?1 AND link_id = ''")
                   : db.prepare("SELECT COALESCE(SUM(size), 0) FROM uploads WHERE link_id = ?1");
    sum.bind(1, uploader.linkId.empty() ? uploader.accountId : uploader.linkId);
    return sum.step() ? sum.integer(0) : 0;
}

// The body is read as it arrives and never held whole: the file goes to disk, and only while
// the sender has a session and room under its quota. Every refusal comes after the body has
// been read to its end.
//
// `session` is the uploader: nothing when the sender is not allowed to upload.
void upload(NodeContext& context, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader, const std::optional<Uploader>& session) {
    const bool visitor = session && !session->linkId.empty();
    const std::int64_t quota =
        visitor ? context.config.visitorUploadQuotaBytes : context.config.uploadQuotaBytes;
    const char* const quotaExceeded = visitor ? kVisitorQuotaExceeded : kQuotaExceeded;
    const std::int64_t used = session ? uploadedBytes(context.db, *session) : 0;
    std::int64_t room = 0;
    const fs::path folder = uploadFolder(context);
    if (session) {
        room = std::min<std::int64_t>(kMaxUploadBytes, quota - used);
        std::error_code error;
        if (fs::create_directories(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all, error);
        }
    }
    const std::string storedName = randomHex(16);
    IncomingUpload incoming(folder / (storedName + ".part"), room);
    bool complete = false;
    if (req.is_multipart_form_data()) {
        complete = reader(
            [&](const httplib::MultipartFormData& part) { return incoming.beginPart(part); },
            [&](const char* data, std::size_t length) { return incoming.receive(data, length); });
    } else {
        complete = reader([](const char*, std::size_t) { return true; });
    }
    if (!complete) {
        endConnection(res, 400, "上传内容格式不正确");
        return;
    }
    if (!session) {
        throw ApiError(401, messages::kInvalidSession);
    }
    if (!incoming.hasFile()) {
        throw ApiError(400, "缺少上传文件");
    }
    if (incoming.size() == 0) {
        throw ApiError(400, "文件不能为空");
    }
    if (incoming.size() > static_cast<std::int64_t>(kMaxUploadBytes)) {
        throw ApiError(413, "文件不能超过 50MB");
    }
    if (used + incoming.size() > quota) {
        throw ApiError(413, quotaExceeded);
    }
    const std::string name = displayName(incoming.fileName());
    const std::string mimeType =
        incoming.encrypted() ? std::string("application/octet-stream") : mimeTypeForName(name);
    const fs::path target = folder / storedName;
    {
        // Uploads of one account that ran side by side are held to the quota together.
        auto tx = context.db.transaction();
        if (uploadedBytes(context.db, *session) + incoming.size() > quota) {
            throw ApiError(413, quotaExceeded);
        }
        if (!incoming.keepAs(target)) {
            throw ApiError(500, "文件保存失败");
        }
        try {
            context.db
                .prepare("INSERT INTO uploads (name, owner_account_id, file_name, mime_type, size, "
                         "encrypted, created_at, link_id, conversation_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
                .bind(1, storedName)
                .bind(2, session->accountId)
                .bind(3, name)
                .bind(4, mimeType)
                .bind(5, incoming.size())
                .bind(6, incoming.encrypted())
                .bind(7, context.clock.nowMilliseconds())
                .bind(8, session->linkId)
                .bind(9, session->conversationId)
                .run();
            tx.commit();
        } catch (...) {
            std::error_code error;
            fs::remove(target, error);
            throw;
        }
    }
    sendJson(res, 201,
             ordered_json{{"attachment",
                           {{"url", "/uploads/" + storedName},
                            {"name", name},
                            {"mime_type", mimeType},
                            {"size", incoming.size()}}}});
}

void download(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::string mimeType;
    {
        auto select = context.db.prepare("SELECT mime_type FROM uploads WHERE name = ?1");
        select.bind(1, name);
        if (!select.step()) {
            throw ApiError(404, "文件不存在");
        }
        mimeType = select.text(0);
    }
    const fs::path path = uploadFolder(context) / name;
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!*stream || error) {
        throw ApiError(404, "文件不存在");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("Cache-Control", "private, max-age=86400");
    res.set_content_provider(
        static_cast<std::size_t>(size), servedContentType(mimeType),
        [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            stream->seekg(static_cast<std::streamoff>(offset));
            const auto want = static_cast<std::streamsize>(std::min(length, sizeof buffer));
            stream->read(buffer, want);
            const auto got = stream->gcount();
            if (got <= 0) {
                return false;
            }
            return sink.write(buffer, static_cast<std::size_t>(got));
        });
}

} // namespace

void removeConversationUploads(NodeContext& context, const std::string& conversationId) {
    std::vector<std::string> names;
    {
        auto select = context.db.prepare("SELECT name FROM uploads WHERE conversation_id = ?1");
        select.bind(1, conversationId);
        while (select.step()) {
            names.push_back(select.text(0));
        }
    }
    context.db.prepare("DELETE FROM uploads WHERE conversation_id = ?1")
        .bind(1, conversationId)
        .run();
    const fs::path folder = uploadFolder(context);
    for (const std::string& name : names) {
        std::error_code ignored;
        fs::remove(folder / name, ignored);
    }
}

void addUploadRoutes(Router& router, NodeContext& context) {
    router.postStreaming(
        "/v1/uploads",
        [&context](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
            std::optional<Uploader> uploader;
            if (auto session = findSession(req, context)) {
                uploader = Uploader{session->accountId, {}, {}};
            }
            upload(context, req, res, reader, uploader);
        },
        kMaxUploadBodyBytes);
    // A web visitor's files belong to the account the visitor writes to, but count against
    // the link's visitor quota.
    router.postStreaming(
        R"(/v1/visitor/conversations/([^/]+)/uploads)",
        [&context](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
            std::optional<Uploader> uploader;
            const std::string token = bearerToken(req);
            if (!token.empty()) {
                const auto conversation = conversationByVisitorToken(context.db, token);
                if (conversation && conversation->conversationId == req.matches[1]) {
                    uploader = Uploader{conversation->accountId, conversation->linkId,
                                        conversation->conversationId};
                }
            }
            upload(context, req, res, reader, uploader);
        },
        kMaxUploadBodyBytes);
    router.get(R"(/uploads/([0-9a-f]{32}))",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   download(context, req, res);
               });
}

} // namespace tav::devnode
