#include "core/errors.hpp"

namespace tav {

AppError::AppError(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}

} // namespace tav
