/*
 * The local server's request module: hands every request of a location marked
 * "orvex_signer;" to the request front and sends back the status and text it gives.
 * Once the headers have arrived the front answers what needs no body (the browser check, another
 * user's browser, a refused Origin, a large body while its site has another in flight: each body is
 * then discarded unread); otherwise the module reads the whole body
 * (also when nginx buffered it to a file), and the front's answer is made on a thread of the
 * server's thread pool, so that a request waiting for the request process never holds up the
 * worker's other connections. A large body must keep arriving at a floor rate, or its connection is
 * closed; once whole, it waits on disk until it is one of the few that the worker holds in memory at
 * a time, taken in the order their bodies came. It passes the Origin header, the URI and both ends of the browser's
 * TCP connection, and answers CORS preflights so that a bank page's fetch() of JSON works.
 */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
#include <ngx_thread_pool.h>
#include <malloc.h>
#include <sys/prctl.h>

#include "../front/BrowserConnection.h"

#if !(NGX_THREADS)
#error "the request module needs nginx built with thread pools (--with-threads)"
#endif


/* The request front's functions (text arguments are {length, bytes} records). */
typedef void (*ngx_http_orvex_log_pt)(void *ctx, const char *message);

extern int64_t transmit(ngx_str_t *body, ngx_str_t *origin, ngx_str_t *uri,
    ngx_pool_t *pool, const orvex_browser_connection *connection,
    int64_t arrived, ngx_str_t *out);
extern int64_t answerBeforeBody(ngx_str_t *origin, ngx_str_t *uri,
    ngx_pool_t *pool, const orvex_browser_connection *connection,
    int64_t body_length, void **slot, ngx_str_t *out);
extern void releaseLargeBody(void *slot);
extern void setLanguage(ngx_http_orvex_log_pt log, void *ctx);
extern const char *checkNginxConfig(const u_char *path, size_t len);
extern void setPort(void);
extern void checkOldNginxProcess(ngx_http_orvex_log_pt log, void *ctx);
extern void setCrashHandlerHost(void);


typedef struct {
    ngx_flag_t           enable;
    ngx_thread_pool_t   *thread_pool;
} ngx_http_orvex_loc_conf_t;


/*
 * Large bodies (those that hold a site's place) that one worker loads into memory at once: each
 * costs its size several times over while the front hands it to the request process. The others
 * wait, whole on disk, for their turn; waiting is never a refusal, so that however many sites a page
 * frames, another site's large body is served in its turn.
 */
#define NGX_HTTP_ORVEX_LOADED_LARGE_BODIES  2

/*
 * A large body must grow by this many bytes in every window while it arrives, or its connection is
 * closed and its site's place freed: the server's own body timeout is reset by every byte, so a
 * trickle would hold the place for as long as the page likes. A browser sends to the local server
 * at megabytes per second.
 */
#define NGX_HTTP_ORVEX_FLOOR_WINDOW         5000
#define NGX_HTTP_ORVEX_FLOOR_BYTES          (256 * 1024)

/*
 * A worker told to quit gracefully (a reload, or the old server after an executable upgrade) ends
 * once no timer of its own is left, however many requests wait on the thread pool: a request whose
 * answer the front is making holds a timer, re-armed at this interval, until the answer is out.
 */
#define NGX_HTTP_ORVEX_HOLD                 3600000


/* A large body's progress while it arrives and its turn among the worker's loaded bodies. */
typedef struct {
    ngx_http_request_t  *request;
    ngx_event_t          floor;
    off_t                received;
    ngx_queue_t          queue;
    int64_t              arrived;
    unsigned             waiting:1;
    unsigned             loaded:1;
} ngx_http_orvex_large_t;


/*
 * One request's call of the front on a pool thread. Everything the thread reads lives in the
 * request's pool, which stays while the request is blocked on the task; the answer is written
 * into a pool of the task's own (a request pool is not to be used by two threads at once).
 */
typedef struct {
    ngx_str_t                  body;
    ngx_str_t                  origin;
    ngx_uint_t                 has_origin;
    ngx_str_t                  uri;
    orvex_browser_connection   connection;
    int64_t                    arrived;
    ngx_pool_t                *answer_pool;
    ngx_str_t                  out;
    int64_t                    status;
    ngx_event_t                held;
} ngx_http_orvex_task_ctx_t;


static ngx_int_t ngx_http_orvex_handler(ngx_http_request_t *r);
static ngx_int_t ngx_http_orvex_watch_large_body(ngx_http_request_t *r);
static void ngx_http_orvex_body_handler(ngx_http_request_t *r);
static void ngx_http_orvex_start(ngx_http_request_t *r, int64_t arrived);
static int64_t ngx_http_orvex_now(void);
static void ngx_http_orvex_floor_check(ngx_event_t *ev);
static off_t ngx_http_orvex_body_received(ngx_http_request_t *r);
static void ngx_http_orvex_next_turn(ngx_event_t *ev);
static void ngx_http_orvex_end_turn(ngx_http_orvex_large_t *large);
static void ngx_http_orvex_large_done(void *data);
static void ngx_http_orvex_thread(void *data, ngx_log_t *log);
static void ngx_http_orvex_thread_done(ngx_event_t *ev);
static void ngx_http_orvex_hold(ngx_event_t *ev);
static void ngx_http_orvex_destroy_pool(void *data);
static void ngx_http_orvex_release_large_body(void *data);
static ngx_int_t ngx_http_orvex_send(ngx_http_request_t *r, int64_t status,
    ngx_str_t *out);
static ngx_int_t ngx_http_orvex_connection(ngx_connection_t *c,
    orvex_browser_connection *connection);
static ngx_int_t ngx_http_orvex_read_body(ngx_http_request_t *r,
    ngx_str_t *body);
static ngx_table_elt_t *ngx_http_orvex_find_header(ngx_http_request_t *r,
    ngx_str_t *name);
static ngx_int_t ngx_http_orvex_add_header(ngx_http_request_t *r,
    const char *key, ngx_str_t *value);
static ngx_int_t ngx_http_orvex_add_cors(ngx_http_request_t *r);
static ngx_int_t ngx_http_orvex_preflight(ngx_http_request_t *r);
static void *ngx_http_orvex_create_loc_conf(ngx_conf_t *cf);
static char *ngx_http_orvex_merge_loc_conf(ngx_conf_t *cf, void *parent,
    void *child);
static char *ngx_http_orvex(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static ngx_int_t ngx_http_orvex_postconfiguration(ngx_conf_t *cf);
static ngx_int_t ngx_http_orvex_init_process(ngx_cycle_t *cycle);
static void ngx_http_orvex_log(void *ctx, const char *message);


static ngx_command_t  ngx_http_orvex_commands[] = {

    { ngx_string("orvex_signer"),
      NGX_HTTP_LOC_CONF|NGX_CONF_NOARGS,
      ngx_http_orvex,
      NGX_HTTP_LOC_CONF_OFFSET,
      0,
      NULL },

      ngx_null_command
};


static ngx_http_module_t  ngx_http_orvex_module_ctx = {
    NULL,                                  /* preconfiguration */
    ngx_http_orvex_postconfiguration,      /* postconfiguration */

    NULL,                                  /* create main configuration */
    NULL,                                  /* init main configuration */

    NULL,                                  /* create server configuration */
    NULL,                                  /* merge server configuration */

    ngx_http_orvex_create_loc_conf,        /* create location configuration */
    ngx_http_orvex_merge_loc_conf          /* merge location configuration */
};


ngx_module_t  ngx_http_orvex_module = {
    NGX_MODULE_V1,
    &ngx_http_orvex_module_ctx,            /* module context */
    ngx_http_orvex_commands,               /* module directives */
    NGX_HTTP_MODULE,                       /* module type */
    NULL,                                  /* init master */
    NULL,                                  /* init module */
    ngx_http_orvex_init_process,           /* init process */
    NULL,                                  /* init thread */
    NULL,                                  /* exit thread */
    NULL,                                  /* exit process */
    NULL,                                  /* exit master */
    NGX_MODULE_V1_PADDING
};


static ngx_str_t  ngx_http_orvex_origin = ngx_string("Origin");
static ngx_str_t  ngx_http_orvex_request_headers =
    ngx_string("Access-Control-Request-Headers");
static ngx_str_t  ngx_http_orvex_methods = ngx_string("GET, POST, OPTIONS");
static ngx_str_t  ngx_http_orvex_default_headers = ngx_string("Content-Type");
static ngx_str_t  ngx_http_orvex_any_origin = ngx_string("*");

/* This worker's large bodies in memory, those waiting for a turn, and the event that hands turns on. */
static ngx_uint_t   ngx_http_orvex_loaded;
static ngx_queue_t  ngx_http_orvex_waiting;
static ngx_event_t  ngx_http_orvex_turn;


static ngx_int_t
ngx_http_orvex_handler(ngx_http_request_t *r)
{
    void                      *slot;
    int64_t                    status, body_length;
    ngx_int_t                  rc;
    ngx_str_t                  out;
    ngx_table_elt_t           *h;
    ngx_pool_cleanup_t        *cln;
    orvex_browser_connection   connection;

    if (r->method == NGX_HTTP_OPTIONS) {
        return ngx_http_orvex_preflight(r);
    }

    if (!(r->method & (NGX_HTTP_GET|NGX_HTTP_POST))) {
        return NGX_HTTP_NOT_ALLOWED;
    }

    if (ngx_http_orvex_connection(r->connection, &connection) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    h = ngx_http_orvex_find_header(r, &ngx_http_orvex_origin);

    /* a cleanup made before the front is asked, so that a place it gives is never lost */
    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (r->headers_in.chunked) {
        body_length = -1;

    } else {
        body_length = r->headers_in.content_length_n > 0
                      ? r->headers_in.content_length_n : 0;
    }

    ngx_str_null(&out);
    slot = NULL;
    status = answerBeforeBody(h ? &h->value : NULL, &r->uri, r->pool,
                              &connection, body_length, &slot, &out);

    if (slot != NULL) {
        /* a large body's place, held until the request is done */
        cln->handler = ngx_http_orvex_release_large_body;
        cln->data = slot;

        if (ngx_http_orvex_watch_large_body(r) != NGX_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    if (status != 0) {
        /* settled by the headers: a body is dropped as it comes, never stored */
        rc = ngx_http_discard_request_body(r);
        if (rc != NGX_OK) {
            return rc;
        }

        return ngx_http_orvex_send(r, status, &out);
    }

    rc = ngx_http_read_client_request_body(r, ngx_http_orvex_body_handler);

    if (rc >= NGX_HTTP_SPECIAL_RESPONSE) {
        return rc;
    }

    return NGX_DONE;
}


/*
 * Both ends of the browser's connection as the socket addresses hold them: the front checks that
 * exactly this connection belongs to its user. Anything but IPv4 and IPv6 is passed as zeros,
 * which the front refuses.
 */
static ngx_int_t
ngx_http_orvex_connection(ngx_connection_t *c, orvex_browser_connection *connection)
{
    struct sockaddr_in   *peer, *local;
#if (NGX_HAVE_INET6)
    struct sockaddr_in6  *peer6, *local6;
#endif

    ngx_memzero(connection, sizeof(orvex_browser_connection));

    if (ngx_connection_local_sockaddr(c, NULL, 0) != NGX_OK) {
        return NGX_ERROR;
    }

#if (NGX_HAVE_INET6)
    if (c->sockaddr->sa_family == AF_INET6
        && c->local_sockaddr->sa_family == AF_INET6)
    {
        peer6 = (struct sockaddr_in6 *) c->sockaddr;
        local6 = (struct sockaddr_in6 *) c->local_sockaddr;
        connection->ipv6 = 1;
        ngx_memcpy(connection->peer_address6, peer6->sin6_addr.s6_addr, 16);
        connection->peer_port = peer6->sin6_port;
        ngx_memcpy(connection->local_address6, local6->sin6_addr.s6_addr, 16);
        connection->local_port = local6->sin6_port;
        return NGX_OK;
    }
#endif

    if (c->sockaddr->sa_family != AF_INET || c->local_sockaddr->sa_family != AF_INET) {
        return NGX_OK;
    }

    peer = (struct sockaddr_in *) c->sockaddr;
    local = (struct sockaddr_in *) c->local_sockaddr;
    connection->peer_address = peer->sin_addr.s_addr;
    connection->peer_port = peer->sin_port;
    connection->local_address = local->sin_addr.s_addr;
    connection->local_port = local->sin_port;

    return NGX_OK;
}


/* A large body's floor-rate check, from its headers until it is whole, and its place in the turns. */
static ngx_int_t
ngx_http_orvex_watch_large_body(ngx_http_request_t *r)
{
    ngx_pool_cleanup_t      *cln;
    ngx_http_orvex_large_t  *large;

    large = ngx_pcalloc(r->pool, sizeof(ngx_http_orvex_large_t));
    if (large == NULL) {
        return NGX_ERROR;
    }

    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        return NGX_ERROR;
    }

    large->request = r;
    large->received = 0;
    large->floor.handler = ngx_http_orvex_floor_check;
    large->floor.data = large;
    large->floor.log = r->connection->log;

    cln->handler = ngx_http_orvex_large_done;
    cln->data = large;

    ngx_http_set_ctx(r, large, ngx_http_orvex_module);
    ngx_add_timer(&large->floor, NGX_HTTP_ORVEX_FLOOR_WINDOW);

    return NGX_OK;
}


static void
ngx_http_orvex_floor_check(ngx_event_t *ev)
{
    ngx_connection_t        *c;
    ngx_http_request_t      *r;
    off_t                    received;
    ngx_http_orvex_large_t  *large;

    large = ev->data;
    r = large->request;
    c = r->connection;

    received = ngx_http_orvex_body_received(r);
    if (received - large->received >= NGX_HTTP_ORVEX_FLOOR_BYTES) {
        large->received = received;
        ngx_add_timer(ev, NGX_HTTP_ORVEX_FLOOR_WINDOW);
        return;
    }

    ngx_http_set_log_request(c->log, r);
    ngx_log_error(NGX_LOG_INFO, c->log, 0,
                  "orvex: a large request body arrives too slowly, "
                  "its connection is closed");

    /* as the server ends a body that times out: the connection goes, and the place with it */
    c->timedout = 1;
    ngx_http_finalize_request(r, NGX_HTTP_REQUEST_TIME_OUT);
    ngx_http_run_posted_requests(c);
}


/*
 * The body's bytes the server holds so far: those written to its temporary file and those in its
 * buffer (for a chunked body, without the chunks' framing).
 */
static off_t
ngx_http_orvex_body_received(ngx_http_request_t *r)
{
    off_t                     received;
    ngx_http_request_body_t  *rb;

    rb = r->request_body;
    if (rb == NULL) {
        return 0;
    }

    received = rb->temp_file ? rb->temp_file->offset : 0;
    if (rb->buf) {
        received += rb->buf->last - rb->buf->start;
    }

    return received;
}


/*
 * The body is whole: a large one waits for a turn when the worker holds its most in memory. The
 * page's answer is due within the front's limit from now, its waits for a turn and a thread included.
 */
static void
ngx_http_orvex_body_handler(ngx_http_request_t *r)
{
    int64_t                  arrived;
    ngx_http_orvex_large_t  *large;

    arrived = ngx_http_orvex_now();
    large = ngx_http_get_module_ctx(r, ngx_http_orvex_module);

    if (large != NULL) {
        if (large->floor.timer_set) {
            ngx_del_timer(&large->floor);
        }

        if (ngx_http_orvex_loaded >= NGX_HTTP_ORVEX_LOADED_LARGE_BODIES) {
            /* the request stays, its body on disk, until ngx_http_orvex_next_turn */
            ngx_queue_insert_tail(&ngx_http_orvex_waiting, &large->queue);
            large->waiting = 1;
            large->arrived = arrived;
            return;
        }

        ngx_http_orvex_loaded++;
        large->loaded = 1;
    }

    ngx_http_orvex_start(r, arrived);
}


/* Milliseconds of the monotonic clock, as the front counts its limits. */
static int64_t
ngx_http_orvex_now(void)
{
    struct timespec  ts;

    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }

    return (int64_t) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


/* Hands the freed turns to the large bodies that waited longest. */
static void
ngx_http_orvex_next_turn(ngx_event_t *ev)
{
    ngx_queue_t             *q;
    ngx_connection_t        *c;
    ngx_http_request_t      *r;
    ngx_http_orvex_large_t  *large;

    while (ngx_http_orvex_loaded < NGX_HTTP_ORVEX_LOADED_LARGE_BODIES
           && !ngx_queue_empty(&ngx_http_orvex_waiting))
    {
        q = ngx_queue_head(&ngx_http_orvex_waiting);
        ngx_queue_remove(q);

        large = ngx_queue_data(q, ngx_http_orvex_large_t, queue);
        large->waiting = 0;
        large->loaded = 1;
        ngx_http_orvex_loaded++;

        r = large->request;
        c = r->connection;
        ngx_http_set_log_request(c->log, r);

        ngx_http_orvex_start(r, large->arrived);
        ngx_http_run_posted_requests(c);
    }
}


static void
ngx_http_orvex_end_turn(ngx_http_orvex_large_t *large)
{
    if (!large->loaded) {
        return;
    }

    large->loaded = 0;
    ngx_http_orvex_loaded--;

    if (!ngx_queue_empty(&ngx_http_orvex_waiting) && !ngx_http_orvex_turn.posted) {
        ngx_post_event(&ngx_http_orvex_turn, &ngx_posted_events);
    }
}


/* The request's end, however it came: nothing of it stays in the worker's timers or turns. */
static void
ngx_http_orvex_large_done(void *data)
{
    ngx_http_orvex_large_t  *large = data;

    if (large->floor.timer_set) {
        ngx_del_timer(&large->floor);
    }

    if (large->waiting) {
        ngx_queue_remove(&large->queue);
        large->waiting = 0;
    }

    ngx_http_orvex_end_turn(large);
}


/* Reads the whole body and hands it to the front on a thread of the pool. */
static void
ngx_http_orvex_start(ngx_http_request_t *r, int64_t arrived)
{
    ngx_table_elt_t             *h;
    ngx_thread_task_t           *task;
    ngx_pool_cleanup_t          *cln;
    ngx_http_orvex_task_ctx_t   *ctx;
    ngx_http_orvex_loc_conf_t   *olcf;

    olcf = ngx_http_get_module_loc_conf(r, ngx_http_orvex_module);

    task = ngx_thread_task_alloc(r->pool, sizeof(ngx_http_orvex_task_ctx_t));
    if (task == NULL) {
        ngx_http_finalize_request(r, NGX_HTTP_INTERNAL_SERVER_ERROR);
        return;
    }

    ctx = task->ctx;

    if (ngx_http_orvex_read_body(r, &ctx->body) != NGX_OK
        || ngx_http_orvex_connection(r->connection, &ctx->connection)
           != NGX_OK)
    {
        ngx_http_finalize_request(r, NGX_HTTP_INTERNAL_SERVER_ERROR);
        return;
    }

    h = ngx_http_orvex_find_header(r, &ngx_http_orvex_origin);
    ctx->has_origin = h ? 1 : 0;
    if (h) {
        ctx->origin = h->value;
    }

    ctx->uri = r->uri;
    ctx->arrived = arrived;
    ctx->status = NGX_HTTP_INTERNAL_SERVER_ERROR;
    ngx_str_null(&ctx->out);

    ctx->answer_pool = ngx_create_pool(NGX_DEFAULT_POOL_SIZE, r->connection->log);
    if (ctx->answer_pool == NULL) {
        ngx_http_finalize_request(r, NGX_HTTP_INTERNAL_SERVER_ERROR);
        return;
    }

    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        ngx_destroy_pool(ctx->answer_pool);
        ngx_http_finalize_request(r, NGX_HTTP_INTERNAL_SERVER_ERROR);
        return;
    }

    cln->handler = ngx_http_orvex_destroy_pool;
    cln->data = ctx->answer_pool;

    task->handler = ngx_http_orvex_thread;
    task->event.handler = ngx_http_orvex_thread_done;
    task->event.data = r;

    if (ngx_thread_task_post(olcf->thread_pool, task) != NGX_OK) {
        ngx_http_finalize_request(r, NGX_HTTP_INTERNAL_SERVER_ERROR);
        return;
    }

    /* the request stays, pool and all, until the task is done; so does its worker */
    r->main->blocked++;
    r->aio = 1;

    ctx->held.handler = ngx_http_orvex_hold;
    ctx->held.data = r;
    ctx->held.log = r->connection->log;
    ngx_add_timer(&ctx->held, NGX_HTTP_ORVEX_HOLD);
}


static void
ngx_http_orvex_hold(ngx_event_t *ev)
{
    ngx_add_timer(ev, NGX_HTTP_ORVEX_HOLD);
}


/* On a pool thread: the front's answer, or its error once the request's time is up. */
static void
ngx_http_orvex_thread(void *data, ngx_log_t *log)
{
    ngx_http_orvex_task_ctx_t  *ctx = data;

    ctx->status = transmit(&ctx->body, ctx->has_origin ? &ctx->origin : NULL,
                           &ctx->uri, ctx->answer_pool, &ctx->connection,
                           ctx->arrived, &ctx->out);
}


/* Back in the worker's event loop: the answer goes out. */
static void
ngx_http_orvex_thread_done(ngx_event_t *ev)
{
    ngx_int_t                   rc;
    ngx_connection_t           *c;
    ngx_thread_task_t          *task;
    ngx_http_request_t         *r;
    ngx_http_orvex_large_t     *large;
    ngx_http_orvex_task_ctx_t  *ctx;

    r = ev->data;
    c = r->connection;
    task = (ngx_thread_task_t *) ((u_char *) ev - offsetof(ngx_thread_task_t, event));
    ctx = task->ctx;

    ngx_http_set_log_request(c->log, r);

    r->main->blocked--;
    r->aio = 0;

    if (ctx->held.timer_set) {
        ngx_del_timer(&ctx->held);
    }

    /* the body's copy goes now, not when the answer has been sent; so does its turn */
    if (ctx->body.data != NULL) {
        ngx_pfree(r->pool, ctx->body.data);
        ngx_str_null(&ctx->body);
    }

    large = ngx_http_get_module_ctx(r, ngx_http_orvex_module);
    if (large != NULL) {
        ngx_http_orvex_end_turn(large);
    }

    if (c->error) {
        ngx_http_finalize_request(r, NGX_ERROR);

    } else {
        rc = ngx_http_orvex_send(r, ctx->status, &ctx->out);
        ngx_http_finalize_request(r, rc);
    }

    ngx_http_run_posted_requests(c);
}


static void
ngx_http_orvex_destroy_pool(void *data)
{
    ngx_destroy_pool(data);
}


static void
ngx_http_orvex_release_large_body(void *data)
{
    releaseLargeBody(data);
}


/* Sends the front's status and text with the CORS headers; the result is for finalizing. */
static ngx_int_t
ngx_http_orvex_send(ngx_http_request_t *r, int64_t status, ngx_str_t *out)
{
    ngx_int_t     rc;
    ngx_buf_t    *b;
    ngx_chain_t   chain;

    if (status == NGX_HTTP_INTERNAL_SERVER_ERROR || out->data == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (ngx_http_orvex_add_cors(r) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    r->headers_out.status = (ngx_uint_t) status;
    r->headers_out.content_length_n = out->len;

    if (out->len && out->data[0] == '{') {
        ngx_str_set(&r->headers_out.content_type, "application/json");
    } else if (out->len && out->data[0] == '<') {
        ngx_str_set(&r->headers_out.content_type, "text/html; charset=utf-8");
    } else {
        ngx_str_set(&r->headers_out.content_type, "text/plain; charset=utf-8");
    }
    r->headers_out.content_type_len = r->headers_out.content_type.len;

    rc = ngx_http_send_header(r);
    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }

    b = ngx_calloc_buf(r->pool);
    if (b == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    b->pos = out->data;
    b->last = out->data + out->len;
    b->memory = out->len ? 1 : 0;
    b->last_buf = (r == r->main) ? 1 : 0;
    b->last_in_chain = 1;

    chain.buf = b;
    chain.next = NULL;

    return ngx_http_output_filter(r, &chain);
}


/* Joins the body into one pool block, reading the parts nginx kept in a file. */
static ngx_int_t
ngx_http_orvex_read_body(ngx_http_request_t *r, ngx_str_t *body)
{
    off_t         size;
    u_char       *p;
    ssize_t       n;
    ngx_buf_t    *b;
    ngx_chain_t  *cl;

    ngx_str_null(body);

    if (r->request_body == NULL || r->request_body->bufs == NULL) {
        return NGX_OK;
    }

    size = 0;
    for (cl = r->request_body->bufs; cl; cl = cl->next) {
        size += ngx_buf_size(cl->buf);
    }

    if (size == 0) {
        return NGX_OK;
    }

    p = ngx_pnalloc(r->pool, (size_t) size);
    if (p == NULL) {
        return NGX_ERROR;
    }

    body->data = p;

    for (cl = r->request_body->bufs; cl; cl = cl->next) {
        b = cl->buf;

        if (b->in_file) {
            n = ngx_read_file(b->file, p, (size_t) (b->file_last - b->file_pos),
                              b->file_pos);
            if (n != b->file_last - b->file_pos) {
                ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                              "orvex: short read of the buffered request body");
                return NGX_ERROR;
            }
            p += n;

        } else {
            p = ngx_cpymem(p, b->pos, b->last - b->pos);
        }
    }

    body->len = p - body->data;

    return NGX_OK;
}


static ngx_table_elt_t *
ngx_http_orvex_find_header(ngx_http_request_t *r, ngx_str_t *name)
{
    ngx_uint_t        i;
    ngx_list_part_t  *part;
    ngx_table_elt_t  *h;

    part = &r->headers_in.headers.part;
    h = part->elts;

    for (i = 0; /* void */; i++) {

        if (i >= part->nelts) {
            if (part->next == NULL) {
                return NULL;
            }

            part = part->next;
            h = part->elts;
            i = 0;
        }

        if (h[i].hash != 0
            && h[i].key.len == name->len
            && ngx_strncasecmp(h[i].key.data, name->data, name->len) == 0)
        {
            return &h[i];
        }
    }
}


static ngx_int_t
ngx_http_orvex_add_header(ngx_http_request_t *r, const char *key,
    ngx_str_t *value)
{
    ngx_table_elt_t  *h;

    h = ngx_list_push(&r->headers_out.headers);
    if (h == NULL) {
        return NGX_ERROR;
    }

    h->hash = 1;
    h->key.len = ngx_strlen(key);
    h->key.data = (u_char *) key;
    h->value = *value;

    return NGX_OK;
}


/*
 * Bank pages call from their own origin: the answer names that origin (or any
 * origin when the request carried none) and the methods and headers a JSON
 * fetch() uses.
 */
static ngx_int_t
ngx_http_orvex_add_cors(ngx_http_request_t *r)
{
    ngx_table_elt_t  *origin, *requested;

    origin = ngx_http_orvex_find_header(r, &ngx_http_orvex_origin);
    requested = ngx_http_orvex_find_header(r, &ngx_http_orvex_request_headers);

    if (ngx_http_orvex_add_header(r, "Access-Control-Allow-Origin",
                                  origin ? &origin->value
                                         : &ngx_http_orvex_any_origin)
        != NGX_OK
        || ngx_http_orvex_add_header(r, "Access-Control-Allow-Methods",
                                     &ngx_http_orvex_methods)
           != NGX_OK
        || ngx_http_orvex_add_header(r, "Access-Control-Allow-Headers",
                                     requested
                                         ? &requested->value
                                         : &ngx_http_orvex_default_headers)
           != NGX_OK)
    {
        return NGX_ERROR;
    }

    if (origin) {
        ngx_str_t  vary = ngx_string("Origin");

        if (ngx_http_orvex_add_header(r, "Vary", &vary) != NGX_OK) {
            return NGX_ERROR;
        }
    }

    return NGX_OK;
}


static ngx_int_t
ngx_http_orvex_preflight(ngx_http_request_t *r)
{
    ngx_int_t  rc;

    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }

    if (ngx_http_orvex_add_cors(r) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    r->headers_out.status = NGX_HTTP_NO_CONTENT;
    r->headers_out.content_length_n = 0;
    r->header_only = 1;

    return ngx_http_send_header(r);
}


static void *
ngx_http_orvex_create_loc_conf(ngx_conf_t *cf)
{
    ngx_http_orvex_loc_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_orvex_loc_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    conf->enable = NGX_CONF_UNSET;
    conf->thread_pool = NGX_CONF_UNSET_PTR;

    return conf;
}


static char *
ngx_http_orvex_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_orvex_loc_conf_t  *prev = parent;
    ngx_http_orvex_loc_conf_t  *conf = child;

    ngx_conf_merge_value(conf->enable, prev->enable, 0);
    ngx_conf_merge_ptr_value(conf->thread_pool, prev->thread_pool, NULL);

    return NGX_CONF_OK;
}


static char *
ngx_http_orvex(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_orvex_loc_conf_t  *olcf = conf;
    ngx_http_core_loc_conf_t   *clcf;

    if (olcf->enable != NGX_CONF_UNSET) {
        return "is duplicate";
    }

    olcf->enable = 1;

    /* nginx's "default" pool (32 threads), made when a module asks for it */
    olcf->thread_pool = ngx_thread_pool_add(cf, NULL);
    if (olcf->thread_pool == NULL) {
        return NGX_CONF_ERROR;
    }

    clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    clcf->handler = ngx_http_orvex_handler;

    return NGX_CONF_OK;
}


/*
 * The server runs only with the configuration the system ships (apart from its log level and
 * port). A fresh start also chooses the port for the next start when automatic selection is on.
 */
static ngx_int_t
ngx_http_orvex_postconfiguration(ngx_conf_t *cf)
{
    const char  *error;

    if (ngx_process == NGX_PROCESS_SIGNALLER) {
        return NGX_OK;
    }

    error = checkNginxConfig(cf->cycle->conf_file.data, cf->cycle->conf_file.len);
    if (error != NULL) {
        ngx_log_error(NGX_LOG_EMERG, cf->log, 0, "orvex: %s", error);
        return NGX_ERROR;
    }

    if (!ngx_test_config && ngx_is_init_cycle(cf->cycle->old_cycle)) {
        setPort();
    }

    return NGX_OK;
}


/*
 * A worker ends with its master. Once the master is gone (killed, crashed, taken by the
 * out-of-memory killer) nothing stops, reloads or replaces its workers, and the pid file names a
 * process that no longer holds the port: the worker would go on taking the pages' requests and
 * could answer them only with refusals. The kernel tells the worker when the process that forked
 * it ends; the worker then quits as at a graceful stop: it lets go of the port at once and answers
 * the requests it already holds. Only workers ask for it: an update's new master is the old
 * master's child and outlives it, and the old master's workers end before it does.
 */
static ngx_int_t
ngx_http_orvex_follow_master(ngx_cycle_t *cycle)
{
    if (ngx_process != NGX_PROCESS_WORKER) {
        return NGX_OK;
    }

    if (prctl(PR_SET_PDEATHSIG, ngx_signal_value(NGX_SHUTDOWN_SIGNAL)) == -1) {
        ngx_log_error(NGX_LOG_ALERT, cycle->log, ngx_errno,
                      "orvex: the worker cannot follow its master");
        return NGX_OK;
    }

    /* the master may have ended before the request above */
    if (getppid() != ngx_parent) {
        ngx_log_error(NGX_LOG_NOTICE, cycle->log, 0,
                      "orvex: the master has gone, the worker ends");
        return NGX_ERROR;
    }

    return NGX_OK;
}


/*
 * Each worker ends with its master, speaks the user's language and ends workers left by an
 * executable upgrade. A
 * document to sign passes through the worker as megabytes of text, copied and parsed on the way:
 * the worker keeps such buffers in its heap and the heap's freed memory mapped, so that each
 * request does not map fresh pages and fault on every one of them.
 */
static ngx_int_t
ngx_http_orvex_init_process(ngx_cycle_t *cycle)
{
    /* the server's start clears the mask; whatever a worker writes, and the request process it
     * starts, stays the user's alone */
    umask(077);
    if (ngx_http_orvex_follow_master(cycle) != NGX_OK) {
        return NGX_ERROR;
    }
    ngx_queue_init(&ngx_http_orvex_waiting);
    ngx_http_orvex_turn.handler = ngx_http_orvex_next_turn;
    ngx_http_orvex_turn.log = cycle->log;
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    setCrashHandlerHost();
    setLanguage(ngx_http_orvex_log, cycle->log);
    checkOldNginxProcess(ngx_http_orvex_log, cycle->log);

    return NGX_OK;
}


static void
ngx_http_orvex_log(void *ctx, const char *message)
{
    ngx_log_error(NGX_LOG_NOTICE, (ngx_log_t *) ctx, 0, "orvex: %s", message);
}
