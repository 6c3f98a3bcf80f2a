// Message ids by name: every id that code of the client layers (utils/,
// strm/, cmdseq/) and of the tools library (vostras/) formats or logs, each
// named once. An id is the key of a
// text in the language resource files (ut_resfile.h); ut_msg.h turns it into
// text. The list is one macro so that a test can walk it and find a text for
// every name in the shipped English file. Ids that are columns of a table
// (the error table's rows, the date and time names, the system error
// numbers) stay in their tables.
#pragma once
#include <cstdint>

// X(name, id) for every named id, grouped by the code that uses it.
#define UT_MESSAGE_IDS(X)                                                                   \
    /* Every resource file's description of itself (ut_resfile.h). */                      \
    X(UT_RES_MSG_VERSION, 5000)                                                             \
    X(UT_RES_MSG_CHARSET, 8643)                                                             \
    /* A system error number without a text of its own (ut_msg.h). */                       \
    X(CS_MSG_OS_ERROR, 5039)                                                                \
    /* Connection-string and data-source parse errors (ut_connstr.h). */                    \
    X(CS_MSG_NO_MEMORY, 7941)                                                               \
    X(CS_MSG_NO_SEPARATOR, 7942)                                                            \
    X(CS_MSG_OPEN_QUOTE, 7943)                                                              \
    X(CS_MSG_UNKNOWN_KEYWORD, 7944)                                                         \
    X(CS_MSG_OPEN_BLOCK, 7945)                                                              \
    X(CS_MSG_BAD_VALUE, 7946)                                                               \
    X(CS_MSG_NO_DSN, 8340)                                                                  \
    X(CS_MSG_NO_DSN_FILE, 9371)                                                             \
    X(CS_MSG_DSN_FILE_OPEN, 9372)                                                           \
    /* Link-parameter parse errors (ut_linkparm.h). */                                      \
    X(CS_MSG_LP_NO_MEMORY, 6408)                                                            \
    X(CS_MSG_LP_UNKNOWN_NAME, 6409)                                                         \
    X(CS_MSG_LP_NO_SEPARATOR, 6411)                                                         \
    X(CS_MSG_LP_BAD_VALUE, 8537)                                                            \
    X(CS_MSG_LP_TWICE, 8546)                                                                \
    /* Starting links and finding a server over them (strm_links.cpp, strm_locate.cpp). */  \
    X(CS_MSG_NO_LINK_STARTED, 5108)                                                         \
    X(CS_MSG_LINKS_FAILED, 5316)                                                            \
    X(CS_MSG_NO_LINK_FOR_PARMS, 6322)                                                       \
    X(CS_MSG_LINK_STARTED, 6344)                                                            \
    X(CS_MSG_LINK_START_FAILED, 6345)                                                       \
    X(CS_MSG_LINK_STARTING, 6389)                                                           \
    X(CS_MSG_LINK_ALREADY_STARTED, 7759)                                                    \
    X(CS_MSG_UNKNOWN_LINK, 7760)                                                            \
    X(CS_MSG_LINKS_NO_MEMORY, 7901)                                                         \
    X(CS_MSG_LINK_CANNOT_START, 9033)                                                       \
    X(CS_MSG_LINK_NO_ECC_TLS, 9501)                                                         \
    X(CS_MSG_LINK_TRYING_REMEMBERED, 9524)                                                  \
    X(CS_MSG_LINK_TRYING, 9525)                                                             \
    X(CS_MSG_LINK_CONNECTED_TO, 9526)                                                       \
    X(CS_MSG_LINK_CONNECTED, 9527)                                                          \
    X(CS_MSG_LINK_NO_SERVER_CODE, 9528)                                                     \
    X(CS_MSG_LINK_NEEDS_SERVER_NAME, 9534)                                                  \
    X(CS_MSG_ADDRESS_FORGOTTEN, 9549)                                                       \
    X(CS_MSG_ADDRESS_REMEMBERED, 9550)                                                      \
    X(CS_MSG_LINK_NO_RSA_TLS, 10728)                                                        \
    X(CS_MSG_NO_SERVER_OVER_LINK, 11245)                                                    \
    /* The TCP/IP transport: sockets, broadcasts, hosts (strm_tcp_*.cpp). */                \
    X(CS_MSG_TIMEOUT_USED, 6323)                                                            \
    X(CS_MSG_BROADCAST_FAILED, 6326)                                                        \
    X(CS_MSG_NO_LOCAL_HOST_NAME, 6331)                                                      \
    X(CS_MSG_BROADCAST_NOT_ENABLED, 6332)                                                   \
    X(CS_MSG_SERVER_FOUND_AT, 6341)                                                         \
    X(CS_MSG_LOOKING_FOR_SERVER, 6350)                                                      \
    X(CS_MSG_HOST_UNRESOLVED, 6360)                                                         \
    X(CS_MSG_BROADCAST_CLASS_A, 6362)                                                       \
    X(CS_MSG_BROADCAST_CLASS_B, 6363)                                                       \
    X(CS_MSG_BROADCAST_CLASS_C, 6364)                                                       \
    X(CS_MSG_BROADCAST_ADDRESS, 6365)                                                       \
    X(CS_MSG_BROADCAST_ENABLED, 6368)                                                       \
    X(CS_MSG_BROADCAST_SENDING, 6369)                                                       \
    X(CS_MSG_TRYING_HOST, 6370)                                                             \
    X(CS_MSG_RESPONSE_WAIT_FAILED, 6371)                                                    \
    X(CS_MSG_HOST_REQUEST_FAILED, 6372)                                                     \
    X(CS_MSG_NOT_FOUND_BY_UDP, 6373)                                                        \
    X(CS_MSG_HOST_NO_ADDRESSES, 6383)                                                       \
    X(CS_MSG_LINK_BAD_PARM, 6385)                                                           \
    X(CS_MSG_RECEIVE_BUFFER_SIZE, 6414)                                                     \
    X(CS_MSG_SEND_BUFFER_SIZE, 6415)                                                        \
    X(CS_MSG_CALL_FAILED, 6416)                                                             \
    X(CS_MSG_HOST_LOOKUP_FAILED, 6417)                                                      \
    X(CS_MSG_LOCAL_ADDRESS, 6418)                                                           \
    X(CS_MSG_CONNECTING_OVER, 6837)                                                         \
    X(CS_MSG_CONNECTION_CLOSED, 6945)                                                       \
    X(CS_MSG_NO_SERVER_NAME, 7756)                                                          \
    X(CS_MSG_CALL_FAILED_ERROR, 8633)                                                       \
    X(CS_MSG_MALFORMED_DATA, 8808)                                                          \
    X(CS_MSG_SET_RECEIVE_BUFFER_FAILED, 9341)                                               \
    X(CS_MSG_SET_SEND_BUFFER_FAILED, 9342)                                                  \
    X(CS_MSG_TRYING_REMEMBERED_ADDRESS, 9529)                                               \
    X(CS_MSG_NO_WAY_TO_LOOK, 9530)                                                          \
    X(CS_MSG_TRYING_AGAIN, 9637)                                                            \
    X(CS_MSG_BAD_ADDRESS, 9708)                                                             \
    X(CS_MSG_REMEMBERED_NOT_USED, 10031)                                                    \
    X(CS_MSG_CHECKING_SERVER_NAME, 10323)                                                   \
    X(CS_MSG_NOT_CHECKING_SERVER_NAME, 10324)                                               \
    X(CS_MSG_SERVER_NAME_UNCONFIRMED, 10325)                                                \
    X(CS_MSG_CONNECTED_FROM, 15175)                                                         \
    /* The server directory (strm_tcp_locate.cpp). */                                       \
    X(CS_MSG_DIR_SETTINGS_NOT_FOUND, 10666)                                                 \
    X(CS_MSG_DIR_ERROR, 10667)                                                              \
    X(CS_MSG_DIR_NAME_TAKEN, 10669)                                                         \
    X(CS_MSG_DIR_SETTINGS_UNREADABLE, 10671)                                                \
    X(CS_MSG_DIR_SETTINGS_NO_LDAP, 10672)                                                   \
    X(CS_MSG_DIR_REGISTRATION_REFUSED, 10739)                                               \
    X(CS_MSG_DIR_ENTRY_MISSING, 10869)                                                      \
    X(CS_MSG_DIR_NO_ADDRESS, 10874)                                                         \
    X(CS_MSG_DIR_UNAVAILABLE, 10875)                                                        \
    X(CS_MSG_DIR_NO_TIME_STAMPS, 10876)                                                     \
    X(CS_MSG_DIR_LOOKING, 10890)                                                            \
    X(CS_MSG_DIR_ENTRY_OUT_OF_DATE, 10891)                                                  \
    X(CS_MSG_DIR_NOT_USED, 10893)                                                           \
    /* Sessions: packets, encryption, compression, liveness, buffers. */                    \
    X(CS_MSG_UNENCRYPTED_PACKET, 7761)                                                      \
    X(CS_MSG_REPLY_NOT_ENCRYPTED, 7762)                                                     \
    X(CS_MSG_PEER_PROCESS_ENDED, 7822)                                                      \
    X(CS_MSG_TLS_HANDSHAKE_START, 9502)                                                     \
    X(CS_MSG_TLS_HANDSHAKE_FAILED, 9504)                                                    \
    X(CS_MSG_DECOMPRESS_FAILED, 9712)                                                       \
    X(CS_MSG_COMPRESSED_UNEXPECTED, 9713)                                                   \
    X(CS_MSG_NO_COMM_BUFFERS, 10288)                                                        \
    X(CS_MSG_LIVENESS_TIMEOUT, 10362)                                                       \
    X(CS_MSG_TIMERS_BEHIND, 10954)                                                          \
    X(CS_MSG_TIMERS_LATE, 10955)                                                            \
    X(CS_MSG_TLS_HANDSHAKE_DONE, 11256)                                                     \
    X(CS_MSG_SHM_FAILURE, 13756)                                                            \
    X(CS_MSG_COMM_ERROR, 13794)                                                             \
    X(CS_MSG_CANCEL_SENT, 13796)                                                            \
    X(CS_MSG_DROPPED_BY_PEER, 13799)                                                        \
    X(CS_MSG_DROPPED_CODE, 13800)                                                           \
    X(CS_MSG_PACKET_REJECTED, 13801)                                                        \
    X(CS_MSG_DROPPED, 13927)                                                                \
    X(CS_MSG_TLS_LIBRARY_FAILED, 13972)                                                     \
    /* The tools' paged temporary store (vostras/temp_page.h). */                           \
    X(TOOL_MSG_TEMP_READ_FAILED, 5442)                                                      \
    X(TOOL_MSG_TEMP_WRITE_FAILED, 5606)                                                     \
    X(TOOL_MSG_TEMP_WRITE_NO_FILE, 5607)                                                    \
    X(TOOL_MSG_TEMP_TOO_MANY_FILES, 7986)                                                   \
    X(TOOL_MSG_TEMP_PAGES_ALLOCATED, 8018)                                                  \
    X(TOOL_MSG_TEMP_PAGES_RELEASED, 8019)                                                   \
    X(TOOL_MSG_TEMP_PAGES_IN_USE, 8020)                                                     \
    X(TOOL_MSG_TEMP_PAGES_PEAK, 8023)                                                       \
    X(TOOL_MSG_TEMP_PAGES_UNBALANCED, 8024)                                                 \
    /* The tools library's reports and banner (vostras/tool_common.h, tool_output.h). */    \
    X(TOOL_MSG_VERSION_MISMATCH, 5521)                                                      \
    X(TOOL_MSG_NO_MEMORY, 5524)                                                             \
    X(TOOL_MSG_DIRECTORY_FAILED, 5381)                                                      \
    X(TOOL_MSG_NOT_A_DIRECTORY, 5506)                                                       \
    X(TOOL_MSG_IO_FAILED, 5438)                                                             \
    X(TOOL_MSG_IO_SHORT, 5587)                                                              \
    X(TOOL_MSG_NOT_DATABASE_FILE, 5449)                                                     \
    X(TOOL_MSG_CONFIRM_OVERWRITE, 5533)                                                     \
    X(TOOL_MSG_VERSION_WORD, 9408)                                                          \
    /* The tools' file functions (vostras/tool_files.h). */                                 \
    X(TOOL_MSG_DELETE_FAILED, 5537)                                                         \
    X(TOOL_MSG_DELETE_ERROR, 5383)                                                          \
    /* Database files opened by the tools (vostras/db_file.h). */                          \
    X(TOOL_MSG_FILE_NOT_READABLE, 5417)                                                     \
    X(TOOL_MSG_PAGE_WRITE_SHORT, 5421)                                                      \
    X(TOOL_MSG_PAGE_WRITE_FAILED, 5443)                                                     \
    X(TOOL_MSG_NOT_WRITE_FILE, 5511)                                                        \
    /* The activity log (vostras/activity_log.h): its time picture and its line. */         \
    X(TOOL_MSG_AUDIT_TIME_PICTURE, 8596)                                                    \
    X(TOOL_MSG_AUDIT_LINE, 9343)                                                            \
    /* The log-name tool (vostras/log_names.cpp) and its offsets report. */                 \
    X(TOOL_MSG_LOG_IS_DATABASE, 5551)                                                       \
    X(TOOL_MSG_LOG_IS_MIRROR, 5552)                                                         \
    X(TOOL_MSG_LOG_FILE_GIVEN, 8581)                                                        \
    X(TOOL_MSG_LOG_EXTENT_FILE, 8551)                                                       \
    X(TOOL_MSG_LOG_EXTENT_VERSION, 8552)                                                    \
    X(TOOL_MSG_LOG_EXTENT_START, 8553)                                                      \
    X(TOOL_MSG_LOG_EXTENT_END, 8554)                                                        \
    X(TOOL_MSG_LOG_EXTENT_PAGES, 8555)                                                      \
    X(TOOL_MSG_LOG_EXTENT_USED, 8580)                                                       \
    X(TOOL_MSG_LOG_CORRUPT, 5404)                                                     \
    X(TOOL_MSG_AUDIT_FAILED, 14309)                                                         \
    X(TOOL_MSG_LOG_NAMES_UNREADABLE, 5476)                                                  \
    X(TOOL_MSG_LOG_NAME_CURRENT, 5474)                                                      \
    X(TOOL_MSG_LOG_NONE, 5475)                                                              \
    X(TOOL_MSG_NO_NAMES_PAGE, 5484)                                                         \
    X(TOOL_MSG_MIRROR_CURRENT, 5468)                                                        \
    X(TOOL_MSG_MIRROR_NONE, 5469)                                                           \
    X(TOOL_MSG_AGENT_POINT_SET, 14126)                                                      \
    X(TOOL_MSG_AGENT_POINT_OPTION, 14127)                                                   \
    X(TOOL_MSG_LOG_REQUIRED, 11260)                                                         \
    X(TOOL_MSG_LOG_REQUIRED_BY_MIRROR, 11120)                                               \
    X(TOOL_MSG_MIRROR_WITHOUT_LOG, 5486)                                                    \
    X(TOOL_MSG_COMPRESSED_NAMES, 5626)                                                      \
    X(TOOL_MSG_LOG_ENTRY_FLAGGED, 5369)                                                     \
    X(TOOL_MSG_LOG_CHANGING, 5478)                                                          \
    X(TOOL_MSG_LOG_ADDING, 5479)                                                            \
    X(TOOL_MSG_LOG_UNCHANGED, 5570)                                                         \
    X(TOOL_MSG_MIRROR_CHANGING, 5470)                                                       \
    X(TOOL_MSG_MIRROR_ADDING, 5471)                                                         \
    X(TOOL_MSG_MIRROR_UNCHANGED, 5566)                                                      \
    X(TOOL_MSG_FOLDER_MISSING, 10014)                                                       \
    X(TOOL_MSG_LOG_NAME_TOO_LONG, 5477)                                                     \
    X(TOOL_MSG_LOG_NEW, 5472)                                                               \
    X(TOOL_MSG_LOG_REMOVED, 5473)                                                           \
    X(TOOL_MSG_MIRROR_NAME_TOO_LONG, 5485)                                                  \
    X(TOOL_MSG_MIRROR_NEW, 5466)                                                            \
    X(TOOL_MSG_MIRROR_REMOVED, 5467)                                                        \
    X(TOOL_MSG_OFFSET_START, 5581)                                                          \
    X(TOOL_MSG_OFFSET_AGENT, 5578)                                                          \
    X(TOOL_MSG_OFFSET_TRANSFER, 5579)                                                       \
    X(TOOL_MSG_OFFSET_TRANSFER2, 10259)                                                     \
    X(TOOL_MSG_OFFSET_REPLICATION, 5580)                                                    \
    X(TOOL_MSG_OFFSET_SYNC, 5583)                                                           \
    X(TOOL_MSG_OFFSET_END, 5582)                                                            \
    X(TOOL_MSG_INVALID_ARGUMENT, 5025)                                                      \
    /* The file-hiding tool (vostras/file_hide.cpp). */                                     \
    X(TOOL_MSG_HIDE_OPEN_FAILED, 10701)                                                     \
    X(TOOL_MSG_HIDE_NO_MEMORY, 10702)                                                       \
    X(TOOL_MSG_HIDE_READ_FAILED, 10703)                                                     \
    X(TOOL_MSG_HIDE_REFUSED, 10704)                                                         \
    X(TOOL_MSG_HIDE_WRITE_FAILED, 10705)                                                    \
    /* The connect driver's debug-log lines and status parameters (cs_connect.h). */        \
    X(CS_MSG_CONNECT_START, 9490)                                                           \
    X(CS_MSG_CONNECT_TEXT, 8463)                                                            \
    X(CS_MSG_SEARCHING, 9517)                                                               \
    X(CS_MSG_FOUND_UNNAMED, 8760)                                                           \
    X(CS_MSG_STARTING_LINE, 8468)                                                           \
    X(CS_MSG_STARTING, 9523)                                                                \
    X(CS_MSG_START_FAILED, 9519)                                                            \
    X(CS_MSG_STARTED, 9518)                                                                 \
    X(CS_MSG_NO_SERVER, 9520)                                                               \
    X(CS_MSG_CONNECTING, 9521)                                                              \
    X(CS_MSG_CONNECTED, 8762)                                                               \
    X(CS_MSG_CONNECTED_WARNING, 8763)                                                       \
    X(CS_MSG_NO_DATABASE, 8764)                                                             \
    X(CS_MSG_CONNECT_FAILED, 8765)                                                          \
    X(CS_MSG_NO_DATABASE_START, 8766)                                                       \
    X(CS_MSG_STARTING_DATABASE, 8767)                                                       \
    X(CS_MSG_CONNECTING_AGAIN, 8769)                                                        \
    X(CS_MSG_DATABASE_START_FAILED, 8770)                                                   \
    X(CS_MSG_FAILED_EARLY, 9522)                                                            \
    X(CS_MSG_SERVER_VERSION, 10015)                                                         \
    X(CS_MSG_COMPRESSION_ON, 9724)                                                          \
    X(CS_MSG_CONNECTION_FAILED, 9499)                                                       \
    X(CS_MSG_CONNECTION_FAILED_CODE, 9500)                                                  \
    X(CS_MSG_HANDSHAKE_FAILED, 9711)                                                        \
    X(CS_MSG_ENCRYPTION_MISMATCH, 9566)                                                     \
    /* Engine start (cs_engine.h): the start statuses' parameters, the command line. */     \
    X(CS_MSG_START_STATUS, 11262)                                                           \
    X(CS_MSG_START_LINKS, 11263)                                                            \
    X(CS_MSG_ENGINE_LINE, 11264)                                                            \
    /* The client environment and its debug logs (cs_env.h, cs_debug_log.h). */             \
    X(CS_MSG_LOW_MEMORY, 10289)                                                             \
    X(CS_MSG_LOG_OPEN_FAILED, 10637)                                                        \
    /* The prefetch budget's limit, once per connection (cs_prefetch.h). */                  \
    X(CS_MSG_PREFETCH_LIMITED, 9473)                                                        \
    X(CS_MSG_PREFETCH_BUFFER_HINT, 9474)                                                    \
    /* The ODBC driver (odbc/): its start, its handles, its client errors' texts. */        \
    X(ODBC_MSG_CLIENT_START_FAILED, 8247)                                                   \
    X(ODBC_MSG_ENV_NO_MEMORY, 8248)                                                         \
    X(ODBC_MSG_NO_TEXT_FOR_CODE, 8250)                                                      \
    X(ODBC_MSG_CTYPE_NOT_SUPPORTED, 8390)                                                   \
    /* The ODBC driver's connection strings and data-source setup. */                       \
    X(ODBC_MSG_VALUE_NOT_PASSED, 8249)                                                      \
    X(ODBC_MSG_INVALID_REQUEST_TYPE, 9574)                                                  \
    /* The JNI logon functions' debug-log lines and reports (esql/esql_endpoint.h). */      \
    X(DB_MSG_JNI_TCPIP_SEARCH, 8464)                                                        \
    X(DB_MSG_JNI_STARTING, 8480)                                                            \
    X(DB_MSG_JNI_TCPIP_FOUND, 8761)                                                         \
    X(DB_MSG_JNI_NO_TEXT_FOR_CODE, 9378)                                                    \
    X(DB_MSG_JNI_STARTED, 9381)                                                             \
    X(DB_MSG_JNI_CONNECTING, 9505)                                                          \
    X(DB_MSG_JNI_PROBING, 9571)                                                             \
    /* Collation definition files (vostras/collation_file.h). */                            \
    X(TOOL_MSG_COLLATION_FILE_OPEN, 5505)                                                   \
    X(TOOL_MSG_COLLATION_FILE_READ, 5437)                                                   \
    X(TOOL_MSG_COLLATION_NO_HEADER, 5493)                                                   \
    X(TOOL_MSG_COLLATION_SECOND_HEADER, 5555)                                               \
    X(TOOL_MSG_COLLATION_NO_OPEN_PAREN, 5489)                                               \
    X(TOOL_MSG_COLLATION_FIELD_EMPTY, 5491)                                                 \
    X(TOOL_MSG_COLLATION_FIELD_LABEL, 5462)                                                 \
    X(TOOL_MSG_COLLATION_FIELD_TOO_LONG, 5394)                                              \
    X(TOOL_MSG_COLLATION_FIELD_NAME, 5494)                                                  \
    X(TOOL_MSG_COLLATION_FIELD_CHARSET, 5495)                                               \
    X(TOOL_MSG_COLLATION_FIELD_CASE_SORT, 5496)                                             \
    X(TOOL_MSG_COLLATION_FIELD_CASELESS_SORT, 5497)                                         \
    X(TOOL_MSG_COLLATION_FIELD_JDK, 5498)                                                   \
    X(TOOL_MSG_COLLATION_UNBALANCED, 5588)                                                  \
    X(TOOL_MSG_COLLATION_NO_CLOSE_PAREN, 5490)                                              \
    X(TOOL_MSG_COLLATION_BAD_POSITION, 5530)                                                \
    X(TOOL_MSG_COLLATION_POSITION_WRAPS, 5557)                                              \
    X(TOOL_MSG_COLLATION_NO_COLON, 5488)                                                    \
    X(TOOL_MSG_COLLATION_BAD_CHARACTER, 5487)                                               \
    X(TOOL_MSG_COLLATION_BAD_UPPER, 5458)                                                   \
    X(TOOL_MSG_COLLATION_BAD_LOWER, 5460)                                                   \
    X(TOOL_MSG_COLLATION_PLACED_TWICE, 5422)                                                \
    X(TOOL_MSG_COLLATION_POSITIONS, 5480)                                                   \
    X(TOOL_MSG_COLLATION_NO_UPPER, 9559)                                                    \
    X(TOOL_MSG_COLLATION_NO_LOWER, 9560)                                                    \
    X(TOOL_MSG_COLLATION_ENTRY_END, 5592)                                                   \
    X(TOOL_MSG_COLLATION_TOO_MANY_SETS, 5483)                                               \
    X(TOOL_MSG_COLLATION_ENCODED_TWICE, 5388)                                               \
    X(TOOL_MSG_COLLATION_BAD_ENCODING, 5454)                                                \
    X(TOOL_MSG_COLLATION_NOT_ENCODED, 5387)                                                 \
    X(TOOL_MSG_COLLATION_BAD_PROPERTY, 5455)                                                \
    X(TOOL_MSG_COLLATION_PROPERTY_TWICE, 5386)                                              \
    X(TOOL_MSG_COLLATION_UNASSIGNED, 5502)                                                  \
    X(TOOL_MSG_COLLATION_WRITE_FAILED, 5453)                                                \
    /* Collation extraction and the collation script (vostras/collation_extract.cpp). */    \
    X(TOOL_MSG_COLLATION_ORDER_LENGTH, 5393)                                                \
    X(TOOL_MSG_COLLATION_NOT_FOUND, 5395)                                                   \
    X(TOOL_MSG_COLLATION_EXTRACTING, 5396)                                                  \
    X(TOOL_MSG_COLLATION_SCRIPT_COMMENT, 5397)                                              \
    /* The transaction log's op decoder (vostras/logscan/log_format.h). */                  \
    X(LOG_MSG_BAD_OP_CODE, 5459)                                                            \
    X(LOG_MSG_AT_OFFSET, 8558)                                                              \
    X(LOG_MSG_BAD_COLUMN_TYPE, 8784)                                                        \
    X(LOG_MSG_BAD_PARAMETER_TYPE, 8785)                                                     \
    X(LOG_MSG_BAD_VALUE_TYPE, 5590)                                                         \
    X(LOG_MSG_BAD_COLUMN_INDEX, 8550)                                                       \
    X(LOG_MSG_UNKNOWN_CLASS, 9927)                                                          \
    X(LOG_MSG_AUDIT_ON, 8384)                                                               \
    X(LOG_MSG_AUDIT_OFF, 8385)                                                              \
    X(LOG_MSG_AUDIT_LOGIN_FAILED, 8382)                                                     \
    X(LOG_MSG_AUDIT_STATEMENT, 8367)                                                        \
    X(LOG_MSG_AUDIT_CHECK_PASSED, 8368)                                                     \
    X(LOG_MSG_AUDIT_CHECK_FAILED, 8369)                                                     \
    X(LOG_MSG_AUDIT_SUCCEEDED, 8373)                                                        \
    X(LOG_MSG_AUDIT_FAILED, 8374)                                                           \
    X(LOG_MSG_AUDIT_OBJECT1, 8583)                                                          \
    X(LOG_MSG_AUDIT_OBJECT2, 8584)                                                          \
    X(LOG_MSG_AUDIT_OBJECT3, 8585)                                                          \
    /* The words yes and no: an audited authority check's result, the database */           \
    /* information's answers. */                                                            \
    X(TOOL_MSG_YES, 5620)                                                                   \
    X(TOOL_MSG_NO, 5501)                                                                    \
    X(LOG_MSG_AUDIT_AUTHORITY, 8586)                                                        \
    X(LOG_MSG_AUDIT_NO_NAME, 8380)                                                          \
    X(LOG_MSG_AUDIT_CONNECTED, 8587)                                                        \
    X(LOG_MSG_AUDIT_CONNECT_FAILED, 8588)                                                   \
    X(LOG_MSG_AUDIT_BACKUP, 8383)                                                           \
    X(LOG_MSG_AUDIT_ACTION_OK, 8386)                                                        \
    X(LOG_MSG_AUDIT_ACTION_FAILED, 8387)                                                    \
    X(LOG_MSG_AUDIT_CONSOLE, 11119)                                                         \
    X(LOG_MSG_CONNECTIONS_CREATED, 8862)                                                    \
    X(LOG_MSG_NO_CONNECTION, 9172)                                                          \
    X(LOG_MSG_CHECKPOINT, 5389)                                                             \
    X(LOG_MSG_CHECKPOINT_PICTURE, 13986)                                                    \
    X(LOG_MSG_RANGE_TITLE, 6180)                                                            \
    X(LOG_MSG_RANGE_FROM, 6181)                                                             \
    X(LOG_MSG_RANGE_TO, 6182)                                                               \
    X(LOG_MSG_RANGE_NO_START, 6183)                                                         \
    X(LOG_MSG_RANGE_NO_END, 6184)                                                           \
    /* The log scanner's runs and positioning (vostras/logscan/log_scan.h). */              \
    X(LOG_MSG_NO_OFFSET, 6185)                                                              \
    X(LOG_MSG_START_BEYOND_LOG, 10937)                                                      \
    X(LOG_MSG_ONLINE_LOG_REACHED, 8043)                                                     \
    X(LOG_MSG_CORRUPT_AT, 8628)                                                             \
    X(LOG_MSG_NOT_OP_START, 9733)                                                           \
    X(LOG_MSG_NOT_A_CHECKPOINT, 9357)                                                       \
    /* Log translation (vostras/logscan/translate_log.cpp). */                              \
    X(TRANSLATE_MSG_OPTIONS_CLASH, 8284)                                                    \
    X(TRANSLATE_MSG_CONFIRM_OVERWRITE, 5559)                                                \
    X(TRANSLATE_MSG_SINGLE_STREAM, 8287)                                                    \
    X(TRANSLATE_MSG_VERIFY, 8010)                                                           \
    X(TRANSLATE_MSG_HEADER, 9614)                                                           \
    X(TRANSLATE_MSG_BAD_INCLUDE_SOURCE, 8055)                                               \
    X(TRANSLATE_MSG_PROGRESS, 9388)                                                         \
    X(TRANSLATE_MSG_RESTART_FAILED, 5378)                                                   \
    /* The ODBC driver's month names (odbc/odbc_types.h): January to December follow */   \
    /* one another; a number out of range has a text of its own. */                       \
    X(ODBC_MSG_MONTH_JANUARY, 13989)                                                        \
    X(ODBC_MSG_MONTH_OUT_OF_RANGE, 14001)                                                   \
    /* The tools' SQL layer (vostras/tool_sql.h) and utility connection. */                 \
    X(TOOL_MSG_SQL_ERROR, 5451)                                                             \
    X(TOOL_MSG_SQL_WARNING, 5452)                                                           \
    X(TOOL_MSG_CLIENT_START_FAILED, 6321)                                                   \
    X(TOOL_MSG_UTILITY_SQL_ERROR, 5558)                                                     \
    X(TOOL_MSG_UTILITY_SQL_WARNING, 13971)                                                  \
    /* The unload's connection (vostras/unload/unload_connection.h). */                      \
    X(UNLOAD_MSG_NO_COLUMN_BUFFERS, 5408)                                                   \
    X(UNLOAD_MSG_NO_DATA_DIRECTORY, 5500)                                                   \
    X(UNLOAD_MSG_STOPPED, 8602)                                                             \
    X(UNLOAD_MSG_SERVER_NAMES_DIFFER, 10905)                                                \
    X(UNLOAD_MSG_NOT_BUILT, 10906)                                                          \
    X(UNLOAD_MSG_BAD_LONG_VALUE, 10907)                                                     \
    X(UNLOAD_MSG_NO_EXCLUDE_TABLE, 5642)                                                    \
    X(UNLOAD_MSG_INPLACE_NOT_LOCAL, 8725)                                                   \
    X(UNLOAD_MSG_INPLACE_OTHER_USERS, 8724)                                                 \
    X(UNLOAD_MSG_NO_ENCRYPTION_KEY, 9312)                                                   \
    /* The reload script's section titles, in the sections' order. */                       \
    X(UNLOAD_MSG_TITLE_USERS, 9289)                                                         \
    X(UNLOAD_MSG_TITLE_SYSTEM_SCRIPTS, 9290)                                                \
    X(UNLOAD_MSG_TITLE_DOMAINS, 9291)                                                       \
    X(UNLOAD_MSG_TITLE_JAVA, 9292)                                                          \
    X(UNLOAD_MSG_TITLE_MEMBERSHIPS, 9293)                                                   \
    X(UNLOAD_MSG_TITLE_REMOTE_SERVERS, 9294)                                                \
    X(UNLOAD_MSG_TITLE_TABLES, 9295)                                                        \
    X(UNLOAD_MSG_TITLE_STATISTICS, 10226)                                                   \
    X(UNLOAD_MSG_TITLE_DATA, 9296)                                                          \
    X(UNLOAD_MSG_TITLE_INDEXES, 9297)                                                       \
    X(UNLOAD_MSG_TITLE_FUNCTIONS, 9298)                                                     \
    X(UNLOAD_MSG_TITLE_VIEWS, 9299)                                                         \
    X(UNLOAD_MSG_TITLE_MESSAGES, 9300)                                                      \
    X(UNLOAD_MSG_TITLE_PROCEDURES, 9301)                                                    \
    X(UNLOAD_MSG_TITLE_TRIGGERS, 9302)                                                      \
    X(UNLOAD_MSG_TITLE_REPLICATION, 9303)                                                   \
    X(UNLOAD_MSG_TITLE_UNUSED_16, 9304)                                                     \
    X(UNLOAD_MSG_TITLE_UNUSED_17, 9305)                                                     \
    X(UNLOAD_MSG_TITLE_SYNC_PROPERTIES, 13922)                                              \
    X(UNLOAD_MSG_TITLE_INTEGRATED_LOGINS, 9307)                                             \
    X(UNLOAD_MSG_TITLE_EVENTS, 9308)                                                        \
    X(UNLOAD_MSG_TITLE_SERVICES, 11212)                                                     \
    X(UNLOAD_MSG_TITLE_PASSWORDS, 9310)                                                     \
    X(UNLOAD_MSG_TITLE_OPTIONS, 9309)                                                       \
    X(UNLOAD_MSG_TITLE_MESSAGING, 14696)                                                    \
    X(UNLOAD_MSG_SCRIPT_WRITTEN_BY, 10943)                                                  \
    X(UNLOAD_MSG_CONFIRM_REPLACE, 5534)                                                     \
    X(UNLOAD_MSG_SECTION_READ_ERROR, 5548)                                                  \
    X(UNLOAD_MSG_SCRIPT_WRITE_ERROR, 5603)                                                  \
    /* Reload-script writers and table data (vostras/unload/unload_text.h, unload_data.h). */ \
    X(UNLOAD_MSG_WRITING_OBJECT, 5593)                                                      \
    X(UNLOAD_MSG_JAVA_TABLE_SKIPPED, 13744)                                                 \
    X(UNLOAD_MSG_JAVA_PROCEDURE_SKIPPED, 13745)                                             \
    X(UNLOAD_MSG_DATA_FILE, 5444)                                                           \
    X(UNLOAD_MSG_DATA_FILE_SERVER, 5445)                                                    \
    X(UNLOAD_MSG_DEFINITION_LEFT_OUT, 10921)                                                \
    X(UNLOAD_MSG_DEFINITION_RULE_PINNED, 10922)                                             \
    X(UNLOAD_MSG_RELOAD_CHARSET, 10923)                                                     \
    X(UNLOAD_MSG_ROWS_OF_ESTIMATE, 5446)                                                    \
    X(UNLOAD_MSG_ROWS_SO_FAR, 5561)                                                         \
    X(UNLOAD_MSG_ROWS_UNLOADED, 5550)                                                       \
    X(UNLOAD_MSG_DATA_FILE_OPEN, 5382)                                                      \
    X(UNLOAD_MSG_JAVA_CLASSES, 5616)                                                        \
    /* Database-wide definitions (vostras/unload/unload_database.cpp). */                   \
    X(UNLOAD_MSG_OPTIONS, 5614)                                                             \
    X(UNLOAD_MSG_OPTIONS_OF_USER, 5525)                                                     \
    X(UNLOAD_MSG_MESSAGING_REPOSITORY, 14698)                                               \
    /* Users, logins and permissions (vostras/unload/unload_users.cpp). */                  \
    X(UNLOAD_MSG_USER, 5594)                                                                \
    X(UNLOAD_MSG_INTEGRATED_LOGINS, 5615)                                                   \
    /* An extraction's set-up and publishers (vostras/unload/unload_extract.cpp). */        \
    X(UNLOAD_MSG_NO_PUBLISHER, 5518)                                                        \
    X(UNLOAD_MSG_NO_PUBLISHER_ADDRESS, 5519)                                                \
    X(UNLOAD_MSG_UNKNOWN_SYNC_SITE, 8884)                                                   \
    X(UNLOAD_MSG_NO_SYNC_TABLE, 8885)                                                       \
    /* A rebuild running its sections (vostras/unload/reload_execute.h). */                 \
    X(UNLOAD_MSG_EXEC_USERS, 8700)                                                          \
    X(UNLOAD_MSG_EXEC_DOMAINS, 8701)                                                        \
    X(UNLOAD_MSG_EXEC_JAVA, 8702)                                                           \
    X(UNLOAD_MSG_EXEC_MEMBERSHIPS, 8703)                                                    \
    X(UNLOAD_MSG_EXEC_REMOTE_SERVERS, 8704)                                                 \
    X(UNLOAD_MSG_EXEC_TABLES, 8705)                                                         \
    X(UNLOAD_MSG_EXEC_STATISTICS, 10243)                                                    \
    X(UNLOAD_MSG_EXEC_INDEXES, 8707)                                                        \
    X(UNLOAD_MSG_EXEC_FUNCTIONS, 8708)                                                      \
    X(UNLOAD_MSG_EXEC_VIEWS, 8709)                                                          \
    X(UNLOAD_MSG_EXEC_MESSAGES, 8710)                                                       \
    X(UNLOAD_MSG_EXEC_PROCEDURES, 8711)                                                     \
    X(UNLOAD_MSG_EXEC_TRIGGERS, 8712)                                                       \
    X(UNLOAD_MSG_EXEC_REPLICATION, 8713)                                                    \
    X(UNLOAD_MSG_EXEC_UNUSED_16, 8714)                                                      \
    X(UNLOAD_MSG_EXEC_UNUSED_17, 8715)                                                      \
    X(UNLOAD_MSG_EXEC_SYNC_PROPERTIES, 13921)                                               \
    X(UNLOAD_MSG_EXEC_INTEGRATED_LOGINS, 8717)                                              \
    X(UNLOAD_MSG_EXEC_EVENTS, 11235)                                                        \
    X(UNLOAD_MSG_EXEC_SERVICES, 11236)                                                      \
    X(UNLOAD_MSG_EXEC_PASSWORDS, 8719)                                                      \
    X(UNLOAD_MSG_EXEC_OPTIONS, 8718)                                                        \
    X(UNLOAD_MSG_EXEC_MESSAGING, 14697)                                                     \
    /* Database information (vostras/db_info.h). */                                         \
    X(TOOL_MSG_INFO_NOTE, 5602)                                                             \
    X(TOOL_MSG_INFO_FILE, 5410)                                                             \
    X(TOOL_MSG_INFO_LOG, 5464)                                                              \
    X(TOOL_MSG_INFO_NO_LOG, 5515)                                                           \
    X(TOOL_MSG_INFO_MIRROR, 5465)                                                           \
    X(TOOL_MSG_INFO_NO_MIRROR, 5516)                                                        \
    X(TOOL_MSG_INFO_FREE_PAGES, 5450)                                                       \
    X(TOOL_MSG_INFO_FREE_UNKNOWN, 5384)                                                     \
    X(TOOL_MSG_INFO_CASE_RESPECTED, 5621)                                                   \
    X(TOOL_MSG_INFO_CASE_IGNORED, 5517)                                                     \
    X(TOOL_MSG_INFO_COMPRESSED, 5400)                                                       \
    X(TOOL_MSG_INFO_PAGE_SIZE, 5529)                                                        \
    X(TOOL_MSG_INFO_ENCRYPTED, 5432)                                                        \
    X(TOOL_MSG_INFO_BLANK_PADDING, 5528)                                                    \
    X(TOOL_MSG_INFO_CASE, 5385)                                                             \
    X(TOOL_MSG_INFO_COLLATION, 5391)                                                        \
    X(TOOL_MSG_INFO_NO_COLLATION, 5512)                                                     \
    X(TOOL_MSG_INFO_CLASSES, 10632)                                                         \
    X(TOOL_MSG_INFO_CHECKSUMS, 14559)                                                       \
    X(TOOL_MSG_INFO_NOT_FILLED, 5520)                                                       \
    X(TOOL_MSG_INFO_USAGE_HEADING1, 10284)                                                  \
    X(TOOL_MSG_INFO_USAGE_HEADING2, 10285)                                                  \
    X(TOOL_MSG_INFO_USAGE_TOTALS, 10286)                                                    \
    X(TOOL_MSG_INFO_NO_USAGE_PROCEDURE, 7821)                                               \
    /* Validation (vostras/db_validate.h). */                                               \
    X(TOOL_MSG_VALIDATE_REFUSED, 7931)                                                      \
    X(TOOL_MSG_VALIDATE_NO_ERRORS, 5514)                                                    \
    X(TOOL_MSG_VALIDATE_ONE_ERROR, 5368)                                                    \
    X(TOOL_MSG_VALIDATE_ERRORS, 5619)                                                       \
    X(TOOL_MSG_VALIDATE_TABLE, 5598)                                                        \
    X(TOOL_MSG_VALIDATE_LISTED, 5599)                                                       \
    /* Create, erase, expand, compress, upgrade and write files (vostras/db_create.cpp, */  \
    /* db_transform.cpp, write_files.cpp). */                                                \
    X(TOOL_MSG_DATABASE_EXISTS, 5416)                                                       \
    X(TOOL_MSG_LOG_FILE_EXISTS, 5567)                                                       \
    X(TOOL_MSG_MIRROR_FILE_EXISTS, 5569)                                                    \
    X(TOOL_MSG_BAD_PAGE_SIZE, 5627)                                                         \
    X(TOOL_MSG_DATABASE_CREATED, 5415)                                                      \
    X(TOOL_MSG_DATABASE_NOT_CREATED, 5418)                                                  \
    X(TOOL_MSG_ERASE_DATABASE_ASK, 5403)                                                    \
    X(TOOL_MSG_ERASE_LOG_ASK, 5402)                                                         \
    X(TOOL_MSG_ERASE_MIRROR_ASK, 5405)                                                      \
    X(TOOL_MSG_ERASING_DATABASE, 5434)                                                      \
    X(TOOL_MSG_ERASING_LOG, 5435)                                                           \
    X(TOOL_MSG_ERASING_MIRROR, 5436)                                                        \
    X(TOOL_MSG_DATABASE_KEPT, 5507)                                                         \
    X(TOOL_MSG_LOG_KEPT, 5411)                                                              \
    X(TOOL_MSG_MIRROR_KEPT, 5439)                                                           \
    X(TOOL_MSG_OUTPUT_IS_INPUT, 5554)                                                       \
    X(TOOL_MSG_EXPANDING, 5420)                                                             \
    X(TOOL_MSG_COMPRESSING, 5401)                                                           \
    X(TOOL_MSG_EXPANDED, 8603)                                                              \
    X(TOOL_MSG_COMPRESSED, 8604)                                                            \
    X(TOOL_MSG_UPGRADED, 5595)                                                              \
    X(TOOL_MSG_UPGRADE_FAILED, 5596)                                                        \
    X(TOOL_MSG_JAVA_NOT_REMOVED, 10133)                                                     \
    X(TOOL_MSG_WRITE_FILE_REFERS, 5406)                                                     \
    X(TOOL_MSG_WRITE_FILE_FAILED, 5407)                                                     \
    X(TOOL_MSG_WRITE_FILE_DATABASE, 5611)                                                   \
    X(TOOL_MSG_WRITE_FILE_LOG, 5612)                                                        \
    X(TOOL_MSG_WRITE_FILE_NO_LOG, 5609)                                                     \
    X(TOOL_MSG_WRITE_FILE_MIRROR, 5613)                                                     \
    X(TOOL_MSG_WRITE_FILE_NO_MIRROR, 5610)                                                  \
    /* Backup and log truncation (vostras/backup.h). */                                 \
    X(TOOL_MSG_BACKUP_RENAME_AND_TRUNCATE, 5573)                                        \
    X(TOOL_MSG_BACKUP_CREATE_DIRECTORY, 5513)                                           \
    X(TOOL_MSG_BACKUP_REPLACE_FILE, 5535)                                               \
    X(TOOL_MSG_BACKUP_CANNOT_CREATE, 5375)                                              \
    X(TOOL_MSG_BACKUP_PROGRESS, 5618)                                                   \
    X(TOOL_MSG_BACKUP_LOG_WAIT, 5600)                                                   \
    X(TOOL_MSG_BACKUP_OLD_LOG_DELETED, 5575)                                            \
    X(TOOL_MSG_BACKUP_OLD_LOG_KEPT, 5376)                                               \
    X(TOOL_MSG_BACKUP_OLD_MIRROR_DELETED, 9557)                                         \
    X(TOOL_MSG_BACKUP_OLD_MIRROR_KEPT, 9558)                                            \
    X(TOOL_MSG_BACKUP_IMAGE_RESTARTED, 5577)                                            \
    X(TOOL_MSG_BACKUP_IMAGE_REPEAT, 5617)                                               \
    X(TOOL_MSG_BACKUP_NO_BUFFER, 5503)                                                  \
    X(TOOL_MSG_BACKUP_WRITE_ERROR, 5372)                                                \
    X(TOOL_MSG_BACKUP_SHORT_WRITE, 5604)                                                \
    X(TOOL_MSG_BACKUP_CANCELLED, 5414)                                                  \
    X(TOOL_MSG_BACKUP_DONE, 8599)                                                       \
    X(TOOL_MSG_BACKUP_FAILED, 8598)                                                     \
    X(TOOL_MSG_TRUNCATION_AUDIT, 9344)                                                  \
    X(TOOL_MSG_TRUNCATE_NO_LOG, 5571)                                                   \
    X(TOOL_MSG_TRUNCATE_CANCELLED, 5576)                                                \
    X(TOOL_MSG_TRUNCATE_DONE, 8601)                                                     \
    X(TOOL_MSG_TRUNCATE_FAILED, 8600)                                                   \
    /* The log scan's byte sources (vostras/logscan/log_scan.h). */                         \
    X(LOG_MSG_NOT_A_LOG, 5508)                                                              \
    X(LOG_MSG_ZENDA_REFUSED, 5638)                                                          \
    X(LOG_MSG_UNSUPPORTED_CAPABILITY, 9722)                                                 \
    X(LOG_MSG_UNSUPPORTED_VERSION, 5639)                                                    \
    X(LOG_MSG_LOG_FILE_OPENED, 5509)                                                        \
    X(LOG_MSG_OFFSET_SNAPPED, 8349)                                                         \
    X(LOG_MSG_WRONG_LOG_START, 7980)                                                        \
    X(LOG_MSG_NO_LOG_BEFORE_ONLINE, 7981)                                                   \
    X(LOG_MSG_LOG_MISSING_LATER, 8051)                                                      \
    X(LOG_MSG_LOG_MISSING_EARLIER, 8052)                                                    \
    X(LOG_MSG_LOG_MISSING_BETWEEN, 8053)                                                    \
    X(LOG_MSG_LOG_MISSING, 8054)                                                            \
    X(LOG_MSG_OFFLINE_LOG_OPEN, 10938)                                                      \
    X(LOG_MSG_LOG_OPEN_FAILED, 5539)                                                        \
    X(LOG_MSG_OFFLINE_LOG_OPENED, 5541)                                                     \
    X(LOG_MSG_ONLINE_LOG_OPENED, 5542)                                                      \
    X(LOG_MSG_SEARCHING_DIRECTORY, 5543)                                                    \
    X(LOG_MSG_DIRECTORY_FAILED, 5538)                                                       \
    X(LOG_MSG_DUPLICATE_LOG_START, 5625)                                                    \
    X(LOG_MSG_LOG_DELETED, 5623)                                                            \
    X(LOG_MSG_LOG_DELETE_FAILED, 5622)                                                      \
    X(LOG_MSG_LOGS_KEPT, 14136)                                                             \
    X(LOG_MSG_LOG_END_REACHED, 5510)                                                        \
    X(LOG_MSG_LOG_CHANGE, 8042)                                                             \
    X(LOG_MSG_ONLINE_LOG_GONE, 5522)                                                        \
    X(LOG_MSG_ALTERNATIVE_READ, 5572)                                                       \
    X(LOG_MSG_ALTERNATIVE_RETRY, 5601)                                                      \
    X(LOG_MSG_NO_TRANSACTION_LOG, 9821)                                                     \
    /* The log-transfer command writer and agent (vostras/logscan/log_transfer.h). */       \
    X(LTL_MSG_IMPLICIT_BEGIN, 6187)                                                         \
    X(LTL_MSG_MARKER_EXCLUDED, 6136)                                                        \
    X(LTL_MSG_MARKER_ARGUMENT, 6116)                                                        \
    X(LTL_MSG_COMMAND_TOO_LONG, 6126)                                                       \
    X(LTL_MSG_POSITION_END, 5633)                                                           \
    X(LTL_MSG_POSITION_TRUNCATION, 5634)                                                    \
    X(LTL_MSG_POSITION_QUEUE_ID, 5635)                                                      \
    X(LTL_MSG_POSITION_RANGE, 5636)                                                         \
    X(LTL_MSG_SCANNING, 9387)                                                               \
    X(LTL_MSG_QUEUE_ID_LAYOUT, 8022)                                                        \
    /* The agent's message system: link and encoding libraries (vostras/remote/msg_system.h). */ \
    X(REMOTE_MSG_LIBRARY_NOT_LOADED, 6658)                                                  \
    X(REMOTE_MSG_ENTRY_MISSING, 6659)                                                       \
    X(REMOTE_MSG_LINK_NOT_STARTED, 6660)                                                    \
    X(REMOTE_MSG_BAD_COMPRESSION, 6731)                                                     \
    X(REMOTE_MSG_ENCODE_FAILED, 6732)                                                       \
    /* Replication messages: their layout, builder and tokenizer, and the link \
       statuses 2 to 9 (vostras/remote/msg_format.h, msg_builder.h). */        \
    X(REMOTE_MSG_BAD_REVISION, 6696)                                                        \
    X(REMOTE_MSG_OPERATION_UNTERMINATED, 6653)                                              \
    X(REMOTE_MSG_SENT, 6657)                                                                \
    X(REMOTE_MSG_SEND_FAILED, 6662)                                                         \
    X(REMOTE_MSG_OPERATION_TOO_BIG, 6663)                                                   \
    X(REMOTE_MSG_STATUS_2, 6647)                                                            \
    X(REMOTE_MSG_STATUS_3, 6648)                                                            \
    X(REMOTE_MSG_STATUS_4, 6649)                                                            \
    X(REMOTE_MSG_STATUS_5, 6650)                                                            \
    X(REMOTE_MSG_STATUS_6, 6651)                                                            \
    X(REMOTE_MSG_STATUS_7, 6652)                                                            \
    X(REMOTE_MSG_STATUS_9, 6654)                                                            \
    /* The long-running tools' notice lines after the banner (the first of a     \
       run of ids ending at the first without a text), the command-line echo   \
       and a run stopped through the caller's callback. */                     \
    X(TOOL_MSG_NOTICE_FIRST, 5002)                                                          \
    X(TOOL_MSG_ECHO_ARGUMENT, 8958)                                                         \
    X(TOOL_MSG_STOPPED_BY_CALLER, 9392)                                                     \
    /* The synchronisation client's entry (vostras/sync/sync_entry.h). */               \
    X(SYNC_MSG_STARTING, 8964)                                                              \
    X(SYNC_MSG_TITLE, 9433)                                                                 \
    X(SYNC_MSG_BANNER, 13948)                                                               \
    X(SYNC_MSG_BLANK_LINE, 13949)                                                           \
    X(SYNC_MSG_COMPLETED, 8960)                                                             \
    X(SYNC_MSG_FAILED, 8961)                                                                \
    X(SYNC_MSG_UPLOAD_CANCELLED, 9336)                                                      \
    /* The synchronisation database object (vostras/sync/sync_database.h). */             \
    X(SYNC_MSG_NO_MEMORY, 8813)                                                             \
    X(SYNC_MSG_PROPERTY_FAILED, 8815)                                                       \
    X(SYNC_MSG_SUBSCRIPTIONS_NOT_READ, 8816)                                                \
    X(SYNC_MSG_DATABASE_FAILED, 8817)                                                       \
    X(SYNC_MSG_SQL_FAILURE, 8888)                                                           \
    X(SYNC_MSG_STATE_SAVED, 8907)                                                           \
    X(SYNC_MSG_STATE_NOT_SAVED, 8908)                                                       \
    X(SYNC_MSG_CONNECTING, 8914)                                                            \
    X(SYNC_MSG_DISCONNECTED, 8933)                                                          \
    X(SYNC_MSG_ARTICLES_NOT_READ, 10054)                                                    \
    X(SYNC_MSG_ARTICLE_COLUMNS_NOT_READ, 10055)                                             \
    X(SYNC_MSG_TABLE_COLUMNS_NOT_READ, 10056)                                               \
    X(SYNC_MSG_FOREIGN_KEYS_NOT_READ, 10057)                                                \
    X(SYNC_MSG_DEFINITIONS_NOT_READ, 10058)                                                 \
    X(SYNC_MSG_PROGRESS_NOT_STORED, 10059)                                                  \
    X(SYNC_MSG_DOWNLOAD_TIME_NOT_STORED, 10060)                                             \
    X(SYNC_MSG_CONNECT_FAILED, 10295)                                                       \
    X(SYNC_MSG_TABLE_COLUMNS_DIFFER, 10708)                                                 \
    X(SYNC_MSG_LOG_SENT_NOT_STORED, 11200)                                                  \
    /* The synchronisation client's log scan (vostras/sync/sync_upload_handler.h). */      \
    X(SYNC_MSG_ALTERED_AFTER_RESCAN, 8996)                                                  \
    X(SYNC_MSG_ALTERED_RESCAN, 10737)                                                       \
    X(SYNC_MSG_SCAN_CANCELLED, 13959)                                                       \
    /* The synchronisation client's SQL side (vostras/sync/sync_sql.h). */                  \
    X(SYNC_MSG_LOADING_DEFINITIONS, 8915)                                                   \
    X(SYNC_MSG_APPLICATION_NAME, 8948)                                                      \
    X(SYNC_MSG_ERROR_CONNECTING, 9462)                                                      \
    X(SYNC_MSG_ERROR_DISCONNECTED, 9463)                                                    \
    X(SYNC_MSG_NO_DOWNLOAD_SUBSCRIPTION, 9892)                                              \
    X(SYNC_MSG_DOWNLOAD_SUBSCRIPTIONS, 9893)                                                \
    X(SYNC_MSG_SITE_NO_DOWNLOAD_SUBSCRIPTION, 9894)                                         \
    X(SYNC_MSG_SITE_DOWNLOAD_SUBSCRIPTIONS, 9895)                                           \
    X(SYNC_MSG_PUBLICATION_SUBSCRIPTIONS, 9896)                                             \
    X(SYNC_MSG_TABLE_NOT_COVERED, 10009)                                                    \
    X(SYNC_MSG_COVERAGE_RULE, 10011)                                                        \
    X(SYNC_MSG_SITE_NOT_SUBSCRIBED, 10629)                                                  \
    X(SYNC_MSG_PUBLICATION_NOT_SUBSCRIBED, 10736)                                           \
    X(SYNC_MSG_NOT_CONVERTED, 14123)                                                        \
    /* The synchronisation client's hook manager (vostras/sync/sync_hooks.h). */            \
    X(SYNC_MSG_HOOK_ROLLBACK, 8905)                                                         \
    X(SYNC_MSG_HOOK_ABORTED, 9337)                                                          \
    X(SYNC_MSG_HOOK_NOT_PREPARED, 9339)                                                     \
    X(SYNC_MSG_HOOK_FAILED, 9340)                                                           \
    X(SYNC_MSG_HOOK_COMMIT_FAILED, 9355)                                                    \
    X(SYNC_MSG_HOOK_NO_CONNECTION, 9464)                                                    \
    X(SYNC_MSG_HOOK_NO_USER, 9931)                                                          \
    X(SYNC_MSG_HOOK_OUT_OF_RANGE, 10949)                                                    \
    X(SYNC_MSG_HOOK_NOT_DROPPED, 11342)                                                     \
    X(SYNC_MSG_HOOK_LOCKED_CONNECTION, 13743)                                               \
    X(SYNC_MSG_HOOK_VALUE_CUT, 15111)                                                       \
    /* The scheduler (vostras/sync/sync_scheduler.h). */                                    \
    X(SYNC_MSG_SCHEDULE_INVALID, 8989)                                                      \
    X(SYNC_MSG_DELAYED, 9338)                                                               \
    X(SYNC_MSG_NEXT_SYNC, 8966)                                                             \
    X(SYNC_MSG_WAIT_FOREVER, 11229)                                                         \
    X(SYNC_MSG_SCHEDULE_IGNORED, 13338)                                                     \
    X(SYNC_MSG_PUBLICATION_NOT_FOUND, 9908)                                                 \
    X(SYNC_MSG_GROUP_MIXES_SITES, 9747)                                                     \
    X(SYNC_MSG_SUBSCRIPTION_LOST, 10735)                                                    \
    /* The extended options (vostras/sync/sync_options.h). */                               \
    X(SYNC_MSG_OPTIONS_PUBLICATION, 9849)                                                   \
    X(SYNC_MSG_OPTIONS_SITE, 9850)                                                          \
    X(SYNC_MSG_OPTIONS_SUBSCRIPTION, 9847)                                                  \
    X(SYNC_MSG_OPTIONS_INVALID, 8977)                                                       \
    X(SYNC_MSG_OPTION_VALUE_INVALID, 8995)                                                  \
    X(SYNC_MSG_DOWNLOAD_BUFFER_RAISED, 10225)                                               \
    X(SYNC_MSG_DOWNLOAD_READ_CAPPED, 13845)                                                 \
    X(SYNC_MSG_LOCK_TABLES_INVALID, 13742)                                                  \
    X(SYNC_MSG_DIRECT_DOWNLOAD_CONTINUE, 13848)                                             \
    X(SYNC_MSG_SITE_SCRIPT_NAME, 11344)                                                     \
    X(SYNC_MSG_CONTINUE_UPLOAD_ONLY, 13849)                                                 \
    X(SYNC_MSG_CONTINUE_ACK, 14132)                                                         \
    /* The row operators (vostras/sync/row_operator.h). */                                  \
    X(SYNC_MSG_RI_ROWS_DELETED, 10296)                                                      \
    /* The synchronisation stream (vostras/sync/sync_stream.h). */                          \
    X(SYNC_MSG_STREAM_CONNECT_FAILED, 8812)                                                 \
    X(SYNC_MSG_STREAM_CONNECTING, 8917)                                                     \
    X(SYNC_MSG_STREAM_DISCONNECTING, 8931)                                                  \
    X(SYNC_MSG_STREAM_WRITE_FAILED, 8953)                                                   \
    X(SYNC_MSG_STREAM_NO_LIBRARY, 8986)                                                     \
    X(SYNC_MSG_ACK_SENT, 9778)                                                              \
    X(SYNC_MSG_ACK_FAILED, 9779)                                                            \
    X(SYNC_MSG_OUTPUT_LOG_SHORT, 9828)                                                      \
    X(SYNC_MSG_STREAM_CONTEXT_OTHER, 9940)                                                  \
    X(SYNC_MSG_STREAM_CODE_OTHER, 9952)                                                     \
    X(SYNC_MSG_STREAM_SYSTEM_ERROR, 10008)                                                  \
    X(SYNC_MSG_STREAM_ERROR, 13944)                                                         \
    X(SYNC_MSG_SERVER_TEXT, 13947)                                                          \
    X(SYNC_MSG_NO_SERVER_CONNECTION, 14173)                                                 \
    X(SYNC_MSG_STREAM_PARM_UNUSED, 14413)                                                   \
    X(SYNC_MSG_DESKTOP_SYNC_REFUSED, 14426)                                                 \
    /* The replication agent's database layer (vostras/remote/agent_database.h). */         \
    X(AGENT_MSG_NO_MEMORY, 6661)                                                            \
    X(AGENT_MSG_NO_CONNECTION, 6667)                                                        \
    /* The agent's entry and main loop (vostras/remote/agent_main.h). */                    \
    X(AGENT_MSG_TITLE, 9428)                                                                \
    X(AGENT_MSG_RUN_ENDED, 6676)                                                            \
    X(AGENT_MSG_STOPPED_BY_HOOK, 9404)                                                      \
    X(AGENT_MSG_WAITING, 9389)                                                              \
    X(AGENT_MSG_ROUNDS_DONE, 9041)                                                          \
    X(AGENT_MSG_LOOP_ENDED, 9042)                                                           \
    X(AGENT_MSG_RETRY, 6671)                                                                \
    X(AGENT_MSG_SQL_ERROR, 6678)                                                            \
    X(AGENT_MSG_NO_LINK_TYPES, 6679)                                                        \
    X(AGENT_MSG_VALUE_TOO_LONG, 6680)                                                       \
    X(AGENT_MSG_RESEND_STUCK, 6681)                                                         \
    X(AGENT_MSG_DEADLOCK_STATEMENT, 8673)                                                   \
    X(AGENT_MSG_FAILED_STATEMENT, 8674)                                                     \
    /* Hook procedures (vostras/remote/hook_procedures.h). */                               \
    X(HOOK_MSG_UNKNOWN_ENTRY, 9179)                                                         \
    X(HOOK_MSG_INPUT_CHANGED, 9180)                                                         \
    X(HOOK_MSG_UNKNOWN_PROCEDURE, 9181)                                                     \
    X(HOOK_MSG_FOUND_TITLE, 9182)                                                           \
    X(HOOK_MSG_FILL_STATEMENT, 13960)                                                       \
    X(HOOK_MSG_EXECUTE_STATEMENT, 13961)                                                    \
    X(HOOK_MSG_DICT_ENTRY, 13962)                                                           \
    X(HOOK_MSG_FOUND_HOOK, 13963)                                                           \
    /* Output-log messages and the message dump (vostras/remote/output_log.h, \
       msg_dump.h). */                                                      \
    X(OUTLOG_MSG_NOWHERE, 10616)                                                            \
    X(OUTLOG_MSG_SEND_ON_ERROR, 10617)                                                      \
    X(OUTLOG_MSG_BAD_LIMIT, 10618)                                                          \
    X(OUTLOG_MSG_SENDING, 10619)                                                            \
    X(OUTLOG_MSG_SEND_FAILED, 10620)                                                        \
    X(OUTLOG_MSG_RELAYING, 10621)                                                           \
    X(OUTLOG_MSG_RELAY_FAILED, 10622)                                                       \
    X(OUTLOG_MSG_FILE_FAILED, 10623)                                                        \
    X(OUTLOG_MSG_ORIGIN, 10624)                                                             \
    X(OUTLOG_MSG_HEADING, 10625)                                                            \
    X(OUTLOG_MSG_BAD_RECORDS, 10626)                                                        \
    X(DUMP_MSG_NO_CONTENT, 10627)                                                           \
    X(DUMP_MSG_NO_HEADER, 10628)                                                            \
    X(DUMP_MSG_UNKNOWN_TYPE, 10630)                                                         \
    X(DUMP_MSG_RECORD_PAST_END, 10631)                                                      \
    /* The message depot (vostras/remote/msg_depot.h). */                                  \
    X(DEPOT_MSG_USERS_CHANGED, 8351)                                                        \
    /* The send round (vostras/remote/send_round.h). */                                    \
    X(SEND_MSG_TITLE, 9040)                                                                 \
    X(SEND_MSG_SCAN_CONTINUES, 8350)                                                        \
    X(SEND_MSG_SCAN_FAILED, 6669)                                                           \
    X(SEND_MSG_BAD_RANGE, 6668)                                                             \
    /* The receive round and applying received operations (vostras/remote/receive_round.h, \
       apply_ops.h). */                                                        \
    X(RECEIVE_MSG_UNKNOWN_SENDER, 5549)                                                     \
    X(RECEIVE_MSG_RECEIVED, 6655)                                                           \
    X(RECEIVE_MSG_APPLYING, 6656)                                                           \
    X(RECEIVE_MSG_TOO_BIG, 6664)                                                            \
    X(RECEIVE_MSG_MISSING, 6670)                                                            \
    X(REMOTE_MSG_ROWS_PUT, 6672)                                                            \
    X(RECEIVE_MSG_BAD, 6673)                                                                \
    X(RECEIVE_MSG_OLD, 6674)                                                                \
    X(RECEIVE_MSG_STALE, 6675)                                                              \
    X(RECEIVE_MSG_LINK_FAILED, 6677)                                                        \
    X(RECEIVE_MSG_CONFIRM_BEYOND, 8041)                                                     \
    X(RECEIVE_MSG_TITLE, 9037)                                                              \
    X(RECEIVE_MSG_RESEND_TOO_HIGH, 9115)                                                    \
    X(RECEIVE_MSG_STATUS, 9386)                                                             \
    /* The upload's sections. */                                                            \
    X(SYNC_MSG_UPLOAD_NO_SYNC_ID, 10230)                                                    \
    X(SYNC_MSG_UPLOAD_RESTART_UNREADABLE, 13840)                                            \
    /* The upload writer. */                                                                \
    X(SYNC_MSG_UPLOAD_DELETED, 8910)                                                        \
    X(SYNC_MSG_UPLOAD_INSERTED, 8936)                                                       \
    X(SYNC_MSG_UPLOAD_UPDATED, 8937)                                                        \
    X(SYNC_MSG_UPLOAD_LOG_SENT_FAILED, 11201)                                               \
    X(SYNC_MSG_UPLOAD_CONTINUE_REFUSED, 13843)                                              \
    X(SYNC_MSG_RESTART_FILE_DELETED, 13830)                                                 \
    X(SYNC_MSG_UPLOAD_SENDING, 10090)                                                       \
    X(SYNC_MSG_UPLOAD_PUBLICATIONS_SENT, 8918)                                              \
    X(SYNC_MSG_UPLOAD_PUBLICATIONS_END, 9911)                                               \
    X(SYNC_MSG_UPLOAD_SCHEMA_TABLE, 8926)                                                   \
    X(SYNC_MSG_UPLOAD_SCHEMA_COLUMN, 8927)                                                  \
    X(SYNC_MSG_UPLOAD_TABLE_ORDER, 11206)                                                   \
    X(SYNC_MSG_UPLOAD_SCHEMA_SENT, 8928)                                                    \
    X(SYNC_MSG_UPLOAD_TABLE_ROWS, 8929)                                                     \
    X(SYNC_MSG_UPLOAD_HEADER, 8919)                                                         \
    X(SYNC_MSG_UPLOAD_PROTOCOL, 8920)                                                       \
    X(SYNC_MSG_UPLOAD_HEADER_FIELDS, 9370)                                                  \
    X(SYNC_MSG_UPLOAD_CHARSET, 8922)                                                        \
    X(SYNC_MSG_UPLOAD_USER, 9910)                                                           \
    X(SYNC_MSG_UPLOAD_SCRIPT_VERSION, 9077)                                                 \
    X(SYNC_MSG_UPLOAD_RUN_ID, 13838)                                                        \
    X(SYNC_MSG_UPLOAD_PUBLICATION, 14222)                                                   \
    X(SYNC_MSG_UPLOAD_SITE_PUBLICATION, 14223)                                              \
    X(SYNC_MSG_UPLOAD_NEW_PUBLICATION, 14476)                                               \
    X(SYNC_MSG_DUMP_INSERT, 8934)                                                           \
    X(SYNC_MSG_DUMP_DELETE, 8903)                                                           \
    X(SYNC_MSG_DUMP_UPDATE, 8935)                                                           \
    X(SYNC_MSG_DUMP_BEFORE, 9091)                                                           \
    X(SYNC_MSG_DUMP_AFTER, 9092)                                                            \
    X(SYNC_MSG_DUMP_VALUE_FAILED, 9093)                                                     \
    X(SYNC_MSG_DUMP_LONG_VALUE, 10375)                                                      \
    X(SYNC_MSG_DUMP_LONG_SIZE, 10376)                                                       \
    X(SYNC_MSG_DUMP_LONG_HEAD, 10377)                                                       \
    X(SYNC_MSG_SCHEMA_SHORT, 11291)                                                         \
    X(SYNC_MSG_SCHEMA_NULL_DIFFERS, 11301)                                                  \
    X(SYNC_MSG_SCHEMA_KEY_VALUES, 11302)                                                    \
    X(SYNC_MSG_SCHEMA_KEY_DIFFERS, 11303)                                                   \
    X(SYNC_MSG_SCHEMA_DOMAIN_DIFFERS, 11304)                                                \
    X(SYNC_MSG_SCHEMA_DOMAIN_VALUES, 11305)                                                 \
    X(SYNC_MSG_SCHEMA_PRECISION_DIFFERS, 11306)                                             \
    X(SYNC_MSG_SCHEMA_WIDTH_VALUES, 11307)                                                  \
    X(SYNC_MSG_SCHEMA_SCALE_VALUES, 11308)                                                  \
    X(SYNC_MSG_SCHEMA_TABLE, 11314)                                                         \
    X(SYNC_MSG_SCHEMA_WIDTH_DIFFERS, 11316)                                                 \
    X(SYNC_MSG_SCHEMA_TABLE_COUNT, 11331)                                                   \
    X(SYNC_MSG_SCHEMA_NULL_VALUES, 11333)                                                   \
    X(SYNC_MSG_DOWNLOAD_FILE_WRITE, 11289)                                                  \
    X(SYNC_MSG_DOWNLOAD_RECEIVED, 10398)                                                    \
    X(SYNC_MSG_DOWNLOAD_BYTES, 10399)                                                       \
    /* The table sorters (vostras/sync/table_sort.h). */                            \
    X(SORT_MSG_CYCLE_TABLES, 9877)                                                          \
    X(SORT_MSG_CYCLE, 9890)                                                                 \
    X(SORT_MSG_ORDER_OMITS, 9905)                                                           \
    X(SORT_MSG_ORDER_PARENT_AFTER, 9906)                                                    \
    X(SORT_MSG_ORDER_TWICE, 9907)                                                           \
    X(SORT_MSG_FILE_TABLE_UNKNOWN, 11283)                                                   \
    X(SORT_MSG_FILE_TABLE_TWICE, 11284)                                                     \
    X(SORT_MSG_COUNT_MISMATCH, 11332)                                                       \
    X(SORT_MSG_MISSING_TABLE, 14518)                                                        \
    /* The acknowledgement (vostras/sync/sync_ack.h). */                                    \
    X(SYNC_MSG_STREAM_UNEXPECTED, 8913)                                                     \
    X(SYNC_MSG_COMM_ERROR, 8954)                                                            \
    X(SYNC_MSG_ACK_EXPIRED, 8971)                                                           \
    X(SYNC_MSG_ACK_STATUS_0, 8972)                                                          \
    X(SYNC_MSG_REMOTE_BEHIND_ADJUSTED, 8980)                                                \
    X(SYNC_MSG_REMOTE_AHEAD_ADJUSTED, 8981)                                                 \
    X(SYNC_MSG_ACK_PROGRESS_FAILED, 8987)                                                  \
    X(SYNC_MSG_REMOTE_AHEAD_REFUSED, 8988)                                                  \
    X(SYNC_MSG_ACK_STATUS_1, 9607)                                                          \
    X(SYNC_MSG_REMOTE_BEHIND_REFUSED, 9698)                                                 \
    X(SYNC_MSG_ACK_BAD_PASSWORD, 9913)                                                      \
    X(SYNC_MSG_ACK_IN_USE, 9914)                                                            \
    X(SYNC_MSG_ACK_NO_DOWNLOAD, 10030)                                                      \
    X(SYNC_MSG_SERVER_OFFSETS_ADOPTED, 10032)                                               \
    X(SYNC_MSG_SERVER_SQLCODE, 10160)                                                       \
    X(SYNC_MSG_AUTH_VALUE, 10334)                                                           \
    X(SYNC_MSG_UPLOAD_TIME_NOT_STORED, 11279)                                               \
    X(SYNC_MSG_PROTOCOL_POSITION, 11280)                                                    \
    X(SYNC_MSG_LOST_ACK_REQUESTED, 13348)                                                   \
    X(SYNC_MSG_LOST_ACK_FAILED, 13349)                                                      \
    X(SYNC_MSG_RECOVERY_MISMATCH, 13350)                                                    \
    X(SYNC_MSG_GENERATION_NUMBER, 13353)                                                    \
    X(SYNC_MSG_UPLOAD_TIME, 13354)                                                          \
    X(SYNC_MSG_RESTART_REFUSED, 13912)                                                      \
    X(SYNC_MSG_RESTART_NOT_POSSIBLE, 13913)                                                 \
    /* Download and restart files (vostras/sync/sync_download_file.h). */                   \
    X(SYNC_MSG_DLFILE_OPENING, 11312)                                                       \
    X(SYNC_MSG_DLFILE_OPEN_FAILED, 11290)                                                   \
    X(SYNC_MSG_DLFILE_MAGIC, 11292)                                                         \
    X(SYNC_MSG_DLFILE_VERSION, 11286)                                                       \
    X(SYNC_MSG_DLFILE_VERSION_REFUSED, 11326)                                               \
    X(SYNC_MSG_DLFILE_PUBLICATIONS, 13335)                                                  \
    X(SYNC_MSG_DLFILE_FLAG_REFUSED, 11328)                                                  \
    X(SYNC_MSG_DLFILE_FLAGS, 11288)                                                         \
    X(SYNC_MSG_DLFILE_CHARSET_DIFFERS, 11329)                                               \
    X(SYNC_MSG_DLFILE_CHARSET, 11313)                                                       \
    X(SYNC_MSG_DLFILE_PRECISION_DIFFERS, 11330)                                             \
    X(SYNC_MSG_DLFILE_GENERATION, 11311)                                                    \
    X(SYNC_MSG_DLFILE_CREATED, 11310)                                                       \
    X(SYNC_MSG_DLFILE_NEXT_TIME, 11309)                                                     \
    X(SYNC_MSG_DLFILE_NO_RECORD, 11281)                                                     \
    X(SYNC_MSG_DLFILE_LATER_DOWNLOAD, 11323)                                                \
    X(SYNC_MSG_DLFILE_LATER_DOWNLOAD_APPLIED, 11324)                                        \
    X(SYNC_MSG_DLFILE_LATER_DOWNLOAD_NAME, 13336)                                           \
    X(SYNC_MSG_DLFILE_NOT_COVERED, 11317)                                                   \
    X(SYNC_MSG_DLFILE_NOT_COVERED_FILE, 11318)                                              \
    X(SYNC_MSG_DLFILE_NOT_COVERED_RECORD, 11319)                                            \
    X(SYNC_MSG_DLFILE_NOT_COVERED_END, 11320)                                               \
    X(SYNC_MSG_DLFILE_UNCONFIRMED, 13658)                                                   \
    X(SYNC_MSG_DLFILE_LATER_UPLOAD, 13334)                                                  \
    X(SYNC_MSG_DLFILE_LATER_UPLOAD_END, 11277)                                              \
    X(SYNC_MSG_DLFILE_HOOK_REFUSED, 11282)                                                  \
    X(SYNC_MSG_DLFILE_GENERATION_DIFFERS, 11322)                                            \
    X(SYNC_MSG_RESTART_NO_BUFFER, 13847)                                                    \
    X(SYNC_MSG_RESTART_CUT_AGAIN, 13842)                                                    \
    X(SYNC_MSG_RESTART_FILE_NAME, 13829)                                                    \
    X(SYNC_MSG_RESTART_FILE_CREATE, 13851)                                                  \
    X(SYNC_MSG_RESTART_NO_STATE, 13831)                                                     \
    X(SYNC_MSG_RESTART_CONTINUING, 13839)                                                   \
    X(SYNC_MSG_RESTART_OPEN, 13832)                                                         \
    X(SYNC_MSG_RESTART_MAGIC, 13833)                                                        \
    X(SYNC_MSG_RESTART_VERSION, 13834)                                                      \
    X(SYNC_MSG_RESTART_ID, 13835)                                                           \
    X(SYNC_MSG_RESTART_SCRIPT_VERSION, 13836)                                               \
    X(SYNC_MSG_RESTART_PUBLICATIONS, 13837)                                                 \
    /* The synchronisation client's scan, upload and acknowledgement steps              \
       (vostras/sync/sync_steps.h). */                                                  \
    X(SYNC_MSG_OFFSETS_DIFFER, 8943)                                                        \
    X(SYNC_MSG_SCAN_ENDED, 8945)                                                            \
    X(SYNC_MSG_SCAN_NOT_CLOSED, 8949)                                                       \
    X(SYNC_MSG_SCAN_END_FAILED, 8952)                                                       \
    X(SYNC_MSG_UPLOAD_FAILED, 8955)                                                         \
    X(SYNC_MSG_UPLOADING, 8963)                                                             \
    X(SYNC_MSG_SCAN_FROM, 9820)                                                             \
    X(SYNC_MSG_SENDING_UPLOAD, 10088)                                                       \
    X(SYNC_MSG_WAITING_ACK, 10089)                                                          \
    X(SYNC_MSG_SCANNING_LOG, 10091)                                                         \
    X(SYNC_MSG_PING_ANSWERED, 10393)                                                        \
    X(SYNC_MSG_PING_FAILED, 10394)                                                          \
    X(SYNC_MSG_DISCARDED_STORAGE, 10711)                                                    \
    X(SYNC_MSG_DOWNLOAD_WITHOUT_UPLOAD, 11218)                                              \
    /* The domain mappers' display of downloaded rows (sync_domain_mappers.h). */           \
    X(SYNC_MSG_ROW_VALUE, 13951)                                                            \
    X(SYNC_MSG_ROW_LONG_VALUE, 14168)                                                       \
    /* The per-table download applier and the referential-integrity check   \
       (vostras/sync/sync_apply_table.h). */                                  \
    X(SYNC_MSG_DOWNLOAD_UPSERT_ROW, 8904)                                                   \
    X(SYNC_MSG_DOWNLOAD_UPSERTED, 8909)                                                     \
    X(SYNC_MSG_RI_RESOLVING, 9045)                                                          \
    X(SYNC_MSG_DOWNLOAD_PROGRESS, 9334)                                                     \
    X(SYNC_MSG_MISSING_DELETES, 10241)                                                      \
    X(SYNC_MSG_DOWNLOAD_DELETE_ALL, 10888)                                                  \
    X(SYNC_MSG_DOWNLOADED_ROW_UPLOADED, 11217)                                              \
    X(SYNC_MSG_RI_TABLE_NOT_DOWNLOADED, 13758)                                              \
    X(SYNC_MSG_RI_KEY_NOT_FOUND, 13759)                                                     \
    /* The synchronisation driver (vostras/sync/sync_driver.h). */                      \
    X(SYNC_MSG_GROUP_BEGINS, 8916)                                                          \
    X(SYNC_MSG_OPTIONS_IN_FORCE, 9848)                                                      \
    X(SYNC_MSG_OPTIONS_LINE, 13950)                                                         \
    X(SYNC_MSG_SCAN_REBUILT, 10709)                                                         \
    X(SYNC_MSG_DOWNLOAD_ONLY, 11216)                                                        \
    X(SYNC_MSG_GROUP_DONE, 9912)                                                            \
    X(SYNC_MSG_RESCAN_REQUESTED, 10738)                                                     \
    X(SYNC_MSG_LOOKING_FOR_NEXT, 10914)                                                     \
    X(SYNC_MSG_DLFILE_TEXT_WITHOUT_FILE, 13340)                                             \
    X(SYNC_MSG_DLFILE_VARIANT_WITHOUT_FILE, 13377)                                          \
    X(SYNC_MSG_DLFILE_CREATE_AND_APPLY, 13341)                                              \
    X(SYNC_MSG_DLFILE_APPLY_WITH_PUBLICATIONS, 13339)                                       \
    X(SYNC_MSG_UNSUPPORTED_OPTION, 11343)                                                   \
    X(SYNC_MSG_OPTIONS_CONFLICT, 13846)                                                     \
    X(SYNC_MSG_NEW_PASSWORD_MISSING, 8973)                                                  \
    X(SYNC_MSG_NEW_PASSWORD_UNVERIFIED, 8965)                                               \
    /* The download driver (sync_apply_download.h). */                                      \
    X(SYNC_MSG_DOWNLOAD_APPLYING, 8900)                                                     \
    X(SYNC_MSG_DOWNLOAD_APPLIED, 8901)                                                      \
    X(SYNC_MSG_DOWNLOAD_FAILED, 8902)                                                       \
    X(SYNC_MSG_DOWNLOAD_TABLE, 8911)                                                        \
    X(SYNC_MSG_STATUS_DOWNLOADING, 9044)                                                    \
    X(SYNC_MSG_TRAILER_NO_TIME, 11278)                                                      \
    X(SYNC_MSG_DLFILE_CREATING, 11285)                                                      \
    X(SYNC_MSG_DLFILE_BASE_TIME, 13337)                                                     \
    X(SYNC_MSG_NEW_DOWNLOAD_TIME, 13355)                                                    \
    X(SYNC_MSG_DLFILE_STORING_GENERATIONS, 13378)                                           \
    X(SYNC_MSG_DLFILE_SETS_GENERATIONS, 13380)                                              \
    X(SYNC_MSG_DOWNLOAD_CUT_OFF, 13828)                                                     \
    /* The in-place rebuild's file swap (vostras/unload/rebuild_swap.cpp). */             \
    X(SWAP_MSG_RENAME_FAILED, 14980)                                                        \
    X(SWAP_MSG_DELETE_FAILED, 14981)                                                        \
    X(SWAP_MSG_NO_ASIDE_NAME, 14982)                                                        \
    X(SWAP_MSG_NOT_A_LOG, 14983)                                                            \
    X(SWAP_MSG_SYNC_FAILED, 14984)                                                          \
    X(SWAP_MSG_DBSPACE_NOT_R, 14985)                                                        \
    /* New entries go above this line, each ending in a backslash. */

enum ut_message_id : int32_t {
// Turns one list entry into one enumerator: X(CS_MSG_LP_TWICE, 8546) becomes CS_MSG_LP_TWICE =
// 8546 and a comma. Each entry carries its own number, so entries can be moved or inserted without
// changing another id. The comma after the last entry is allowed in an enum. The helper is
// undefined again right after its use, while UT_MESSAGE_IDS stays defined so that other code can
// expand the list with a macro of its own.
#define UT_MESSAGE_ID_ENUM(name, id) name = id,
    // A name used twice stops compilation here, but an id used twice does not: two enumerators may
    // share a value. Some ids are reached by counting, so their neighbours matter: from
    // ODBC_MSG_MONTH_JANUARY, 13989, December is 13989 + 11 = 14000, just before
    // ODBC_MSG_MONTH_OUT_OF_RANGE. The fixed int32_t type lets the enum hold such unnamed values.
    // REMOTE_MSG_STATUS_2 to 7 and 9 are 6645 plus the status, but 6653, the sum for 8, belongs to
    // REMOTE_MSG_OPERATION_UNTERMINATED. Notes inside the list must be block comments, since a
    // line comment would swallow the joined lines after it.
    UT_MESSAGE_IDS(UT_MESSAGE_ID_ENUM)
#undef UT_MESSAGE_ID_ENUM
};
