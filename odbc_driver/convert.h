// Data conversion between Firebird's wire types and ODBC's C types, by
// direction:
//   Firebird to application: decode (decode.h) turns a fetched XSQLVAR into
//     a Value, put_value (put_value.h) stores it as the C type asked for;
//   application to Firebird: parameter_text (read_param.h) turns a bound C
//     value into the text Firebird receives for a marker;
//   describe_type (describe.h) says how a Firebird type looks to ODBC.
// Texts read as numbers or dates are parsed by text_parse.h, wide
// characters converted by utf16.h.
#ifndef QUORVANE_ODBC_DRIVER_CONVERT_H_
#define QUORVANE_ODBC_DRIVER_CONVERT_H_

#include "odbc_driver/decode.h"
#include "odbc_driver/describe.h"
#include "odbc_driver/put_value.h"
#include "odbc_driver/read_param.h"

#endif  // QUORVANE_ODBC_DRIVER_CONVERT_H_
