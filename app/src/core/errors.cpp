/*
 * Keeps each error's text also in UTF-8, so that what() points into the error itself, and finds
 * display text by rethrowing the exception.
 */
#include "core/errors.hpp"

namespace tav {

AppError::AppError(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}

QString errorText(std::exception_ptr error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& known) {
        return known.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return fallback;
    }
}

} // namespace tav
