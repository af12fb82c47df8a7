#include "mail/extract/patterns.h"

const QString default_email_regex = QStringLiteral(R"([A-Za-z0-9\.\-+_]+@[A-Za-z0-9\.\-+_]+\.[A-Za-z]+)");
const QString default_zipcode_regex = QStringLiteral(R"((?!\A)\b\d{5}(?:-\d{4})?\b)");
const QString default_phone_regex = QStringLiteral(R"((\d{3}[-\.\s]??\d{3}[-\.\s]??\d{4}|\(\d{3}\)\s*\d{3}[-\.\s]??\d{4}|\d{3}[-\.\s]??\d{4}))");
