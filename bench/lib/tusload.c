// Load client for bench/uploads: tus creations and PATCHes over plain HTTP
// on keep-alive connections, in C, so that the client takes little of the
// machine's cores and the servers are what is measured.
//
//   tusload --host H --port P --base-path /api/uploads/ --count N --size BYTES
//           [--concurrency C] [--token T] [--file-prefix small] [--mode small|many]
//
// small (the default): C threads, each with a connection of its own, take
//   upload numbers until N uploads are done. Each upload is a POST to the
//   base path (201 and a Location) and one PATCH of the whole body (204).
//   Prints {"count":N,"failures":F,"msSent":MS}, MS from the first request
//   to the last answer.
// many: N uploads at once, one connection each. Prints
//   {"bytes":B,"ms":MS,"failures":F}, B the bytes of the uploads answered 204.
//
// Every upload sends the same buffer: random bytes that start with a JPEG
// signature. A refused request or a socket error fails the upload; its
// connection is closed and the next upload opens another.
//
// bench/uploads builds it for each run: gcc -O2 -pthread -o tusload tusload.c

#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static const char *host = "127.0.0.1";
static const char *port;
static const char *base_path = "/api/uploads/";
static const char *file_prefix = "upload";
static const char *token;
static long count;
static long long size = -1;
static long concurrency = 1;
static bool many;

static struct sockaddr_storage addr;
static socklen_t addr_len;
static unsigned char *data;
static char token_b64[512];

static atomic_long next_upload;
static atomic_long failures;
static atomic_int notes;

enum { MAX_HEAD = 16384, MAX_LOCATION = 2048, IO_TIMEOUT_S = 60 };

// Says what went wrong, for the first few failures only.
static void note(const char *fmt, ...) {
  if (atomic_fetch_add(&notes, 1) >= 5) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "tusload: %s\n", line);  // one call: lines of several threads stay whole
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void base64(const char *in, size_t n, char *out) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    *out++ = abc[v >> 18];
    *out++ = abc[v >> 12 & 63];
    *out++ = abc[v >> 6 & 63];
    *out++ = abc[v & 63];
  }
  if (i < n) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < n ? (unsigned char)in[i + 1] << 8 : 0);
    *out++ = abc[v >> 18];
    *out++ = abc[v >> 12 & 63];
    *out++ = i + 1 < n ? abc[v >> 6 & 63] : '=';
    *out++ = '=';
  }
  *out = 0;
}

static int dial(void) {
  int fd = socket(addr.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  struct timeval tv = {.tv_sec = IO_TIMEOUT_S};
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, (struct sockaddr *)&addr, addr_len) < 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends every byte of the vector, in as few calls as the socket allows.
static bool send_all(int fd, struct iovec *iov, int n) {
  while (n > 0) {
    struct msghdr msg = {.msg_iov = iov, .msg_iovlen = n};
    ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      note("sending a request: %s", strerror(errno));
      return false;
    }
    while (n > 0 && (size_t)sent >= iov->iov_len) {
      sent -= iov->iov_len;
      iov++;
      n--;
    }
    if (n > 0) {
      iov->iov_base = (char *)iov->iov_base + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

struct response {
  int status;
  bool close;  // the connection cannot carry another request
  char location[MAX_LOCATION];
};

// Whether a header value holds `word` as one of its comma-separated tokens.
static bool has_token(const char *v, const char *word) {
  size_t n = strlen(word);
  while (*v) {
    while (*v == ' ' || *v == '\t' || *v == ',') v++;
    const char *end = v;
    while (*end && *end != ',') end++;
    const char *last = end;
    while (last > v && (last[-1] == ' ' || last[-1] == '\t')) last--;
    if ((size_t)(last - v) == n && strncasecmp(v, word, n) == 0) return true;
    v = end;
  }
  return false;
}

// Reads one response: its status, Location and connection header, and its
// body, skipped by Content-Length. A body of unknown length (chunked, or
// up to the end of the connection) is not read: the connection is closed
// after it instead.
static bool read_response(int fd, struct response *r) {
  char buf[MAX_HEAD + 1];
  size_t len = 0, head = 0;
  while (!head) {
    if (len == MAX_HEAD) {
      note("response head longer than %d bytes", MAX_HEAD);
      return false;
    }
    ssize_t n = recv(fd, buf + len, MAX_HEAD - len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note("reading a response: %s", n == 0 ? "connection closed" : strerror(errno));
      return false;
    }
    size_t from = len > 3 ? len - 3 : 0;
    len += n;
    for (size_t i = from; i + 4 <= len; i++) {
      if (memcmp(buf + i, "\r\n\r\n", 4) == 0) {
        head = i + 4;
        break;
      }
    }
  }
  buf[head - 2] = 0;  // the head as lines, ending at its last header's CRLF

  if (strncmp(buf, "HTTP/1.", 7) != 0 || head < 12) {
    note("not an HTTP/1.x response");
    return false;
  }
  r->status = atoi(buf + 9);
  r->close = buf[7] == '0';  // HTTP/1.0 closes unless it says keep-alive
  r->location[0] = 0;
  long long length = -1;
  bool chunked = false;
  for (char *line = strstr(buf, "\r\n"); line; ) {
    line += 2;
    char *end = strstr(line, "\r\n");
    if (end) *end = 0;
    char *colon = strchr(line, ':');
    if (colon) {
      *colon = 0;
      char *v = colon + 1;
      while (*v == ' ' || *v == '\t') v++;
      char *ve = v + strlen(v);
      while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) *--ve = 0;
      if (strcasecmp(line, "content-length") == 0) {
        length = strtoll(v, NULL, 10);
      } else if (strcasecmp(line, "transfer-encoding") == 0) {
        chunked = has_token(v, "chunked");
      } else if (strcasecmp(line, "connection") == 0) {
        if (has_token(v, "close")) r->close = true;
        else if (has_token(v, "keep-alive")) r->close = false;
      } else if (strcasecmp(line, "location") == 0) {
        if ((size_t)(ve - v) >= MAX_LOCATION) {
          note("Location longer than %d bytes", MAX_LOCATION - 1);
          return false;
        }
        memcpy(r->location, v, ve - v + 1);
      }
    }
    line = end;
  }

  bool no_body = r->status == 204 || r->status == 304 || r->status / 100 == 1;
  if (no_body) return true;
  if (chunked || length < 0) {
    r->close = true;
    return true;
  }
  long long left = length - (long long)(len - head);
  while (left > 0) {
    ssize_t n = recv(fd, buf, left < MAX_HEAD ? (size_t)left : MAX_HEAD, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note("reading a response body: %s", n == 0 ? "connection closed" : strerror(errno));
      return false;
    }
    left -= n;
  }
  return true;
}

// The path of a Location: an absolute URL loses its scheme and authority,
// and a query or fragment is dropped, as the Node client does.
static const char *location_path(char *loc) {
  char *p = loc;
  char *scheme = strstr(loc, "://");
  if (scheme && scheme < strchr(loc, '/')) {
    p = strchr(scheme + 3, '/');
    if (!p) return "/";
  }
  p[strcspn(p, "?#")] = 0;
  return p;
}

// One upload on the connection *fd (opened first when it is -1). On a
// failure, or when the server ends the connection, *fd is closed and -1.
static bool upload(int *fd, long i) {
  char req[MAX_HEAD], name[256], name_b64[400];
  struct response r;

  if (*fd < 0 && (*fd = dial()) < 0) {
    note("connect: %s", strerror(errno));
    return false;
  }
  base64(name, (size_t)snprintf(name, sizeof name, "%s-%ld.jpg", file_prefix, i), name_b64);
  int n = snprintf(req, sizeof req,
                   "POST %s HTTP/1.1\r\nHost: %s:%s\r\nTus-Resumable: 1.0.0\r\n"
                   "Upload-Length: %lld\r\nUpload-Metadata: filename %s%s%s\r\n"
                   "Content-Length: 0\r\n\r\n",
                   base_path, host, port, size, name_b64, token ? ",guestToken " : "", token ? token_b64 : "");
  struct iovec post = {req, (size_t)n};
  if (!send_all(*fd, &post, 1) || !read_response(*fd, &r)) goto failed;
  if (r.status != 201 || !r.location[0]) {
    note("POST answered %d%s", r.status, r.location[0] ? "" : " without a Location");
    goto failed;
  }
  if (r.close) {
    close(*fd);
    if ((*fd = dial()) < 0) {
      note("connect: %s", strerror(errno));
      return false;
    }
  }

  n = snprintf(req, sizeof req,
               "PATCH %s HTTP/1.1\r\nHost: %s:%s\r\nTus-Resumable: 1.0.0\r\n"
               "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\n"
               "Content-Length: %lld\r\n\r\n",
               location_path(r.location), host, port, size);
  if (n >= (int)sizeof req) {
    note("Location too long for a request head");
    goto failed;
  }
  struct iovec patch[2] = {{req, (size_t)n}, {data, (size_t)size}};
  if (!send_all(*fd, patch, size ? 2 : 1) || !read_response(*fd, &r)) goto failed;
  if (r.status != 204) {
    note("PATCH answered %d", r.status);
    goto failed;
  }
  if (r.close) {
    close(*fd);
    *fd = -1;
  }
  return true;

failed:
  close(*fd);
  *fd = -1;
  return false;
}

static void *worker(void *arg) {
  (void)arg;
  int fd = -1;
  for (;;) {
    long i = atomic_fetch_add(&next_upload, 1);
    if (i >= count) break;
    if (!upload(&fd, i)) atomic_fetch_add(&failures, 1);
    if (many) break;  // one upload per connection, all at once
  }
  if (fd >= 0) close(fd);
  return NULL;
}

static void usage(void) {
  fputs("usage: tusload --host H --port P --base-path PATH --count N --size BYTES\n"
        "               [--concurrency C] [--token T] [--file-prefix NAME] [--mode small|many]\n",
        stderr);
  exit(2);
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage();
    const char *k = argv[i], *v = argv[i + 1];
    if (strcmp(k, "--host") == 0) host = v;
    else if (strcmp(k, "--port") == 0) port = v;
    else if (strcmp(k, "--base-path") == 0) base_path = v;
    else if (strcmp(k, "--count") == 0) count = atol(v);
    else if (strcmp(k, "--size") == 0) size = atoll(v);
    else if (strcmp(k, "--concurrency") == 0) concurrency = atol(v);
    else if (strcmp(k, "--token") == 0) token = v;
    else if (strcmp(k, "--file-prefix") == 0) file_prefix = v;
    else if (strcmp(k, "--mode") == 0 && (strcmp(v, "small") == 0 || strcmp(v, "many") == 0)) many = v[0] == 'm';
    else usage();
  }
  if (!port || count <= 0 || size < 0 || concurrency <= 0) usage();
  if (strlen(file_prefix) > 200 || strlen(base_path) > 1024 || strlen(host) > 255) usage();
  if (token) {
    if (strlen(token) > 300) usage();
    base64(token, strlen(token), token_b64);
  }
  if (many) concurrency = count;
  if (concurrency > count) concurrency = count;

  struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM}, *ai;
  int e = getaddrinfo(host, port, &hints, &ai);
  if (e) {
    fprintf(stderr, "tusload: %s:%s: %s\n", host, port, gai_strerror(e));
    return 1;
  }
  memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
  addr_len = ai->ai_addrlen;
  freeaddrinfo(ai);

  data = malloc(size ? (size_t)size : 1);
  if (!data) {
    fprintf(stderr, "tusload: no memory for %lld bytes\n", size);
    return 1;
  }
  uint64_t x = (uint64_t)time(NULL) ^ (uint64_t)getpid() << 32;  // splitmix64
  for (long long i = 0; i < size; i += 8) {
    uint64_t z = x += 0x9e3779b97f4a7c15u;
    z = (z ^ z >> 30) * 0xbf58476d1ce4e5b9u;
    z = (z ^ z >> 27) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    memcpy(data + i, &z, size - i < 8 ? (size_t)(size - i) : 8);
  }
  static const unsigned char jpeg[4] = {0xff, 0xd8, 0xff, 0xe0};
  memcpy(data, jpeg, size < 4 ? (size_t)size : 4);

  pthread_t *threads = calloc((size_t)concurrency, sizeof *threads);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  double t0 = now_ms();
  long started = 0;
  for (; started < concurrency; started++) {
    if (pthread_create(&threads[started], &attr, worker, NULL) != 0) {
      fprintf(stderr, "tusload: could only start %ld threads\n", started);
      if (many) atomic_fetch_add(&failures, concurrency - started);  // their uploads are never sent
      break;
    }
  }
  if (started == 0) return 1;
  for (long i = 0; i < started; i++) pthread_join(threads[i], NULL);
  double ms = now_ms() - t0;

  long failed = atomic_load(&failures);
  if (many) printf("{\"bytes\":%lld,\"ms\":%.3f,\"failures\":%ld}\n", (count - failed) * size, ms, failed);
  else printf("{\"count\":%ld,\"failures\":%ld,\"msSent\":%.3f}\n", count, failed, ms);
  return 0;
}
