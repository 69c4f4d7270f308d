/* A plug-in that registers two instances over one channel and answers
   every request with the id of the instance it was sent to. */
#include <stdint.h>
#include <string.h>

typedef int32_t (*Handler)(void*, const uint64_t*);
typedef struct {
    void* reserved;
    Handler handler;
    void* context;
} ChannelRecord;
typedef struct {
    uint64_t zero;
    void* context;
    int32_t (*registerChannel)(void*, const ChannelRecord*, uint64_t*);
    int32_t (*unregisterChannel)(void*, uint64_t);
    int32_t (*handleMessage)(void*, const uint64_t*);
    int32_t (*processAsyncMessages)(void*, int32_t);
} PluginFunctions;

static PluginFunctions fns;
static uint64_t channel;
static uint64_t msg[64];
static size_t used;

static void put(uint64_t w) { msg[used++] = w; }

/* Short form: the length byte, then the characters from byte 1. */
static void putString(const char* s)
{
    uint64_t tmp[8];
    size_t len = strlen(s);
    /* The length byte counts too: 7 characters fill one word, 8 need two, and the 33 of
       instanceRegistry_registerInstance take 5. The 8 words of tmp hold at most 63 characters. */
    size_t words = (len >> 3) + 1;
    size_t i;
    memset(tmp, 0, sizeof tmp);
    tmp[0] = 0x2000000000000000ull | len;
    /* Has to follow the line that sets the length: on a little-endian host the seventh character
       lands in the top byte and replaces the 0x20 there. */
    memcpy((char*)tmp + 1, s, len);
    for (i = 0; i < words; ++i)
        put(tmp[i]);
}

static int32_t handler(void* context, const uint64_t* m)
{
    uint64_t reply[5];
    (void)context;
    if ((m[0] >> 56) != 0xE0)
        return 0; /* responses to the registrations and notifications need nothing */
    reply[0] = 0xE220000000000000ull | 5;
    reply[1] = m[1];
    /* The upper half of a request id is the caller's instance id, which addresses the answer. */
    reply[2] = m[1] >> 32;
    reply[3] = 0;
    reply[4] = m[2] & 0x0FFFFFFFFFFFFFFFull;
    return fns.handleMessage(fns.context, reply);
}

static int32_t registerInstance(uint64_t seq, const char* name)
{
    size_t params;
    used = 0;
    put(0);
    put(seq);
    put(0);
    putString("instanceRegistry_registerInstance");
    params = used;
    put(0);
    put(3);
    putString("instId");
    put(0);
    putString("instName");
    putString(name);
    putString("channelId");
    put(channel);
    /* Both sizes are known only now. For component.pluginA the parameters take 12 words, counting
       this one, and the whole message 20. */
    msg[params] = 0xB000000000000000ull | (used - params);
    msg[0] = 0xE020000000000000ull | used;
    return fns.handleMessage(fns.context, msg);
}

int32_t tarvoInitPlugin(const PluginFunctions* functions)
{
    ChannelRecord record;
    int32_t rc;
    /* The copy comes first, since registerInstance and handler reach the host through fns, handler
       also after this function has returned. */
    fns = *functions;
    record.reserved = 0;
    record.handler = handler;
    record.context = 0;
    rc = fns.registerChannel(fns.context, &record, &channel);
    if (rc != 0)
        return rc;
    rc = registerInstance(1, "component.pluginA");
    if (rc != 0)
        return rc;
    return registerInstance(2, "component.pluginB");
}
