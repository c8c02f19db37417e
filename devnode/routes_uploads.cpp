// Attachment uploads. Files are stored under random names in a folder beside the database;
// the name a client gives is kept only as a label. Downloads need no session: the random
// name is the capability, and most uploads are ciphertext anyway.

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
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace tav::devnode {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A 50 MiB video plus the 16-byte tag of its encryption.
constexpr std::size_t kMaxUploadBytes = 50ULL * 1024 * 1024 + 16;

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

void storeFile(const fs::path& target, const std::string& content) {
    const fs::path partial = fs::path(target).concat(".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw ApiError(500, "文件保存失败");
        }
    }
    std::error_code error;
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        throw ApiError(500, "文件保存失败");
    }
}

void upload(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    if (!req.is_multipart_form_data() || !req.has_file("file")) {
        throw ApiError(400, "缺少上传文件");
    }
    const httplib::MultipartFormData file = req.get_file_value("file");
    if (file.content.empty()) {
        throw ApiError(400, "文件不能为空");
    }
    if (file.content.size() > kMaxUploadBytes) {
        throw ApiError(413, "文件不能超过 50MB");
    }
    const bool encrypted =
        req.has_file("encrypted") && req.get_file_value("encrypted").content == "1";
    const std::string name = displayName(file.filename);
    const std::string mimeType =
        encrypted ? std::string("application/octet-stream") : mimeTypeForName(name);

    const fs::path folder = uploadFolder(context);
    std::error_code error;
    if (fs::create_directories(folder, error)) {
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    if (!fs::is_directory(folder)) {
        throw ApiError(500, "文件保存失败");
    }
    const std::string storedName = randomHex(16);
    const fs::path target = folder / storedName;
    storeFile(target, file.content);
    try {
        context.db
            .prepare("INSERT INTO uploads (name, owner_account_id, file_name, mime_type, size, "
                     "encrypted, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .bind(1, storedName)
            .bind(2, session.accountId)
            .bind(3, name)
            .bind(4, mimeType)
            .bind(5, static_cast<std::int64_t>(file.content.size()))
            .bind(6, encrypted)
            .bind(7, context.clock.nowMilliseconds())
            .run();
    } catch (...) {
        fs::remove(target, error);
        throw;
    }
    sendJson(res, 201,
             ordered_json{{"attachment",
                           {{"url", "/uploads/" + storedName},
                            {"name", name},
                            {"mime_type", mimeType},
                            {"size", file.content.size()}}}});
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

void addUploadRoutes(Router& router, NodeContext& context) {
    router.post("/v1/uploads", [&context](const httplib::Request& req, httplib::Response& res) {
        upload(context, req, res);
    });
    router.get(R"(/uploads/([0-9a-f]{32}))",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   download(context, req, res);
               });
}

} // namespace tav::devnode
