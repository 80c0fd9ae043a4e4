/* Applies an LV2 plug-in to a WAV file through lilv, as lv2apply does, but with the host
 * features and ports a JUCE LV2 plug-in needs: urid:map/unmap, options (block lengths and
 * sample rate), bufs:boundedBlockLength, and an atom-sequence input and output.
 *   kelv_lilv_apply [options] <plug-in URI> <in.wav> <out.wav>
 *     --sidechain-unconnected  leave the sidechain inputs without a buffer (they must be
 *                              lv2:connectionOptional)
 *     --atoms-unconnected      leave the atom ports without a buffer, as PipeWire's filter-chain
 *                              did before 1.0.2 (they must be lv2:connectionOptional)
 *     --sidechain FILE         feed the sidechain from FILE (mono: its first port only, the
 *                              second left unconnected); silence after it ends
 *     --blocks N,N,...         the cycle of block lengths (0 allowed); default 512,1,7,333,512,64,511,2
 *     --preset URI             restore this LV2 preset before the first block
 *     --set SYMBOL=VALUE       set a control input (after the preset); VALUE as strtof reads it
 *     --tail FRAMES            run this many frames of silence after the file
 *     --float                  write 32-bit float samples (default 24-bit)
 * The plug-in is found through LV2_PATH. The file's channels feed the plug-in's first two audio
 * inputs (a mono file feeds both); further audio inputs are the sidechain and get silence unless
 * a file is given. The first two audio outputs are written as a stereo WAV at the file's rate.
 * Any error ends the program with one line on stderr and exit status 1 (2 for bad usage). */

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The first value is the least room given to an atom port. The other two size fixed arrays in
   main, and the argument parser rejects a 65th entry before it would be written. */
enum { MIN_ATOM_CAPACITY = 8192, MAX_CYCLE = 64, MAX_SETTINGS = 64 };

/* Block sizes in a fixed cycle, unless --blocks gives another: the largest, the smallest, and
 * odd ones between. */
static const uint32_t defaultCycle[] = { 512, 1, 7, 333, 512, 64, 511, 2 };

/* Does not return: it prints one line and exits with status 1, leaving all cleanup to the system.
   The callers rely on this and go on to use the pointer or value they have just checked. */
static void fail (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    fputs ("kelv_lilv_apply: ", stderr);
    vfprintf (stderr, format, args);
    fputc ('\n', stderr);
    va_end (args);
    exit (1);
}

/* Rounds a zero count or size up to 1, so that NULL can only mean exhausted memory. The zero fill
   matters as well: a new Port has no buffers, and audio buffers start silent. */
static void* checkedCalloc (size_t count, size_t size)
{
    void* p = calloc (count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == NULL)
        fail ("out of memory");
    return p;
}

/*---------------------------------------------------------------------------------------------
 * urid:map and urid:unmap: a growing table of URIs; URID n is entry n - 1. The plug-in may map
 * from any thread, so the table is locked. Strings never move once stored, so unmap can hand
 * out its pointers. */
typedef struct
{
    char** uris;
    size_t count, capacity;
    pthread_mutex_t lock;
} UridTable;

/* Returns the existing number for a known URI and otherwise appends a copy. The lock spans the
   search and the insertion, so two threads mapping the same new URI cannot store it twice. A null
   URI gives 0, which LV2 reserves for "no URID". */
static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    UridTable* table = handle;
    if (uri == NULL)
        return 0;
    pthread_mutex_lock (&table->lock);
    for (size_t i = 0; i < table->count; ++i)
    {
        if (strcmp (table->uris[i], uri) == 0)
        {
            pthread_mutex_unlock (&table->lock);
            return (LV2_URID) (i + 1);
        }
    }
    /* Capacity goes from 0 to 64 and then doubles. The realloc may move the array of pointers but
       not the strings they point to. */
    if (table->count == table->capacity)
    {
        table->capacity = table->capacity == 0 ? 64 : table->capacity * 2;
        char** grown = realloc (table->uris, table->capacity * sizeof *grown);
        if (grown == NULL)
            fail ("out of memory");
        table->uris = grown;
    }
    /* The length includes the terminating zero. The string is copied because the caller's buffer
       need not outlive the call. */
    const size_t length = strlen (uri) + 1;
    table->uris[table->count] = checkedCalloc (length, 1);
    memcpy (table->uris[table->count], uri, length);
    /* The count is raised before it is used, so the first URI, stored at entry 0, gets URID 1. */
    const LV2_URID urid = (LV2_URID) ++table->count;
    pthread_mutex_unlock (&table->lock);
    return urid;
}

/* The reverse of mapUri. URID 0 and numbers not yet handed out give NULL. The lock is needed for
   reading too, because a concurrent mapUri may be moving the pointer array. The string stays owned
   by the table, which main frees at the very end. */
static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    UridTable* table = handle;
    pthread_mutex_lock (&table->lock);
    const char* uri = urid >= 1 && urid <= table->count ? table->uris[urid - 1] : NULL;
    pthread_mutex_unlock (&table->lock);
    return uri;
}

/*---------------------------------------------------------------------------------------------
 * Ports */
typedef enum
{
    PORT_MAIN_IN,
    PORT_SIDECHAIN_IN,
    PORT_AUDIO_OUT,
    PORT_CONTROL_IN,
    PORT_CONTROL_OUT,
    PORT_ATOM_IN,
    PORT_ATOM_OUT,
    /* Connected to NULL and skipped by the per-block loops. It covers optional ports of other
       types, and atom ports under --atoms-unconnected. An unconnected sidechain keeps its own kind
       and is marked by a null audio pointer instead. */
    PORT_UNCONNECTED
} PortKind;

/* One entry per plug-in port, at the port's index. The plug-in is given pointers into this data,
   including the address of control, so the array must not move or be freed while the instance
   exists. */
typedef struct
{
    PortKind kind;
    float* audio;           /* the largest block's samples, audio ports */
    float control;          /* control ports */
    LV2_Atom_Sequence* seq; /* atom ports: sizeof (LV2_Atom) + atomCapacity bytes */
    uint32_t atomCapacity;  /* bytes available after the atom header */
} Port;

/* The URIs that sort ports, looked up once. */
enum { AUDIO, CONTROL, ATOM, INPUT, OUTPUT, OPTIONAL, MINIMUM_SIZE, NUM_CLASSES };
/* Indexed by the enum above, so both lists must keep the same order. The last two are not port
   classes: one is a port property and the other is the key under which a port states its minimum
   buffer size. */
static const char* const classUris[NUM_CLASSES] = {
    LV2_CORE__AudioPort, LV2_CORE__ControlPort, LV2_ATOM__AtomPort,           LV2_CORE__InputPort,
    LV2_CORE__OutputPort, LV2_CORE__connectionOptional, LV2_RESIZE_PORT__minimumSize,
};

/* The text belongs to lilv's own node for the port and must not be freed by the caller. */
static const char* portSymbol (const LilvPlugin* plugin, const LilvPort* port)
{
    return lilv_node_as_string (lilv_port_get_symbol (plugin, port));
}

/* The value a control input starts from: its default, else its minimum, else zero. */
static float controlDefault (const LilvPlugin* plugin, const LilvPort* port)
{
    /* lilv returns new nodes for the bounds that the port declares and NULL for the others, so
       they are released below. A bound that is not a number is treated as if it were absent. */
    LilvNode *def = NULL, *min = NULL, *max = NULL;
    lilv_port_get_range (plugin, port, &def, &min, &max);
    float value = 0.0f;
    if (def != NULL && (lilv_node_is_float (def) || lilv_node_is_int (def)))
        value = lilv_node_as_float (def);
    else if (min != NULL && (lilv_node_is_float (min) || lilv_node_is_int (min)))
        value = lilv_node_as_float (min);
    lilv_node_free (def);
    lilv_node_free (min);
    lilv_node_free (max);
    return value;
}

/* Takes the largest of the 8192-byte floor and the minimum sizes that the port declares. Values
   that are not integers or not positive are ignored, and a port that declares nothing gets the
   floor. */
static uint32_t atomCapacityOf (const LilvPlugin* plugin, const LilvPort* port, const LilvNode* minimumSizeUri)
{
    uint32_t capacity = MIN_ATOM_CAPACITY;
    LilvNodes* sizes = lilv_port_get_value (plugin, port, minimumSizeUri);
    LILV_FOREACH (nodes, i, sizes)
    {
        const LilvNode* size = lilv_nodes_get (sizes, i);
        if (lilv_node_is_int (size) && lilv_node_as_int (size) > 0 && (uint32_t) lilv_node_as_int (size) > capacity)
            capacity = (uint32_t) lilv_node_as_int (size);
    }
    lilv_nodes_free (sizes);
    /* Keep whole 64-bit words, as atom sequences are padded to them. */
    return (capacity + 7u) & ~7u;
}

/* Sorts one port into its role. Audio inputs after the first two are the sidechain. */
static PortKind classify (const LilvPlugin* plugin, const LilvPort* port, LilvNode* const* c, uint32_t* audioInputsSeen)
{
    /* A port has to be exactly one of the two, so equal answers mean that it is either both or
       neither. */
    const bool isInput = lilv_port_is_a (plugin, port, c[INPUT]);
    const bool isOutput = lilv_port_is_a (plugin, port, c[OUTPUT]);
    if (isInput == isOutput)
        fail ("port %s is neither clearly an input nor an output", portSymbol (plugin, port));

    if (lilv_port_is_a (plugin, port, c[AUDIO]))
    {
        if (isOutput)
            return PORT_AUDIO_OUT;
        /* The counter lives in the caller and carries over from port to port, so roles follow port
           index order: audio inputs 0 and 1 are main, and the third and later ones are sidechain.
           Its final value is also the total that main prints. */
        return (*audioInputsSeen)++ < 2 ? PORT_MAIN_IN : PORT_SIDECHAIN_IN;
    }
    if (lilv_port_is_a (plugin, port, c[CONTROL]))
        return isInput ? PORT_CONTROL_IN : PORT_CONTROL_OUT;
    if (lilv_port_is_a (plugin, port, c[ATOM]))
        return isInput ? PORT_ATOM_IN : PORT_ATOM_OUT;
    /* Reached only when the port is not audio, control or atom. An optional port of a served type
       has already been given its role above and is connected normally. */
    if (lilv_port_has_property (plugin, port, c[OPTIONAL]))
        return PORT_UNCONNECTED;
    fail ("port %s is of a type this host does not serve and is not lv2:connectionOptional", portSymbol (plugin, port));
    /* Not reached, since fail() exits; it is here because the compiler is not told so and the
       function has to return a value. */
    return PORT_UNCONNECTED;
}

/*---------------------------------------------------------------------------------------------
 * Features */
static const char* const providedFeatures[] = {
    LV2_URID__map,
    LV2_URID__unmap,
    LV2_OPTIONS__options,
    LV2_BUF_SIZE__boundedBlockLength,
};

/* Exact string match against a list whose length is passed in, as the lists here have no end
   marker. */
static bool isProvided (const char* uri, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (strcmp (uri, list[i]) == 0)
            return true;
    return false;
}

/* Runs before instantiation so that an unmet need is reported by its URI, where the instantiation
   itself would only return NULL. Only required features and options are checked; optional ones the
   host lacks do not stop it. */
static void checkRequired (LilvWorld* world, const LilvPlugin* plugin)
{
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
    {
        const char* uri = lilv_node_as_uri (lilv_nodes_get (required, i));
        if (! isProvided (uri, providedFeatures, sizeof providedFeatures / sizeof *providedFeatures))
            fail ("the plug-in requires the feature %s, which this host does not provide", uri);
    }
    lilv_nodes_free (required);

    /* Must match the options array built in main: an entry added here without a value there would
       let a plug-in start without an option it requires. */
    static const char* const providedOptions[] = { LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__minBlockLength,
                                                   LV2_PARAMETERS__sampleRate };
    LilvNode* requiredOption = lilv_new_uri (world, LV2_OPTIONS__requiredOption);
    LilvNodes* options = lilv_plugin_get_value (plugin, requiredOption);
    LILV_FOREACH (nodes, i, options)
    {
        const char* uri = lilv_node_as_uri (lilv_nodes_get (options, i));
        if (! isProvided (uri, providedOptions, sizeof providedOptions / sizeof *providedOptions))
            fail ("the plug-in requires the option %s, which this host does not provide", uri);
    }
    lilv_nodes_free (options);
    lilv_node_free (requiredOption);
}

/*---------------------------------------------------------------------------------------------
 * Presets: lilv hands each stored port value to this callback. */
typedef struct
{
    /* What the callback needs to turn a symbol into a port and a typed value into a float. The
       URIDs are mapped in advance from the same table that lilv uses for the state, so the types
       can be compared as plain numbers. */
    const LilvPlugin* plugin;
    LilvWorld* world;
    Port* ports;
    LV2_URID atomFloat, atomDouble, atomInt, atomLong, atomBool;
} PresetTarget;

/* Called once for each port value in the preset. It writes into the Port's control field, whose
   address is already connected, so the plug-in sees the value in its next run. An unknown port or
   type ends the program, so no preset is applied only in part. */
static void setPortFromPreset (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    PresetTarget* target = userData;
    LilvNode* symbolNode = lilv_new_string (target->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (target->plugin, symbolNode);
    lilv_node_free (symbolNode);
    if (port == NULL)
        fail ("the preset sets port \"%s\", which the plug-in does not have", symbol);
    Port* slot = &target->ports[lilv_port_get_index (target->plugin, port)];
    if (slot->kind != PORT_CONTROL_IN)
        fail ("the preset sets port \"%s\", which is not a control input", symbol);

    /* The size is checked along with the type before the pointer is cast, so that no more bytes
       are read than were given. Atom booleans are 32-bit integers and share the Int branch; 64-bit
       values are narrowed to float. */
    if (type == target->atomFloat && size == sizeof (float))
        slot->control = *(const float*) value;
    else if (type == target->atomDouble && size == sizeof (double))
        slot->control = (float) *(const double*) value;
    else if ((type == target->atomInt || type == target->atomBool) && size == sizeof (int32_t))
        slot->control = (float) *(const int32_t*) value;
    else if (type == target->atomLong && size == sizeof (int64_t))
        slot->control = (float) *(const int64_t*) value;
    else
        fail ("the preset's value for \"%s\" is of a type this host does not read", symbol);
}

/*---------------------------------------------------------------------------------------------*/
static void usage (void)
{
    fputs ("usage: kelv_lilv_apply [--sidechain-unconnected | --sidechain FILE] [--atoms-unconnected] [--blocks N,N,...]\n"
           "                       [--preset URI] [--set SYMBOL=VALUE]... [--tail FRAMES] [--float]\n"
           "                       <plug-in URI> <in.wav> <out.wav>\n",
           stderr);
    /* Status 2 sets a wrong command line apart from failures during the work, which end in status
       1. */
    exit (2);
}

static uint32_t parseCount (const char* text, const char* what)
{
    char* end = NULL;
    const unsigned long long v = strtoull (text, &end, 10);
    /* Rejects text without digits, trailing characters such as "12x", and values above 4294967295.
       The minus sign is tested separately because strtoull accepts it and wraps the result. Zero
       is valid, since empty blocks and no tail are both allowed. */
    if (end == text || *end != 0 || text[0] == '-' || v > 0xffffffffull)
    {
        fprintf (stderr, "kelv_lilv_apply: %s wants a whole number, got \"%s\"\n", what, text);
        usage();
    }
    return (uint32_t) v;
}

/* A --set request held until the ports are known. The symbol points into argv, where the equals
   sign has been replaced by a terminator, so nothing has to be freed. */
typedef struct
{
    const char* symbol;
    float value;
} Setting;

/* Reads a file's frames into the per-port buffers (mono files fill every port). Returns how many
 * frames were read; the rest of the block is silence. */
static uint32_t readInto (SNDFILE* file, const SF_INFO* info, sf_count_t* left, float* interleaved, float* const* dest,
                          uint32_t destCount, uint32_t n, const char* path)
{
    uint32_t fromFile = 0;
    /* With no file, or once left has reached 0, nothing is read and the loops below fill the block
       with silence. That is how the tail and the time after a short sidechain are produced. */
    if (file != NULL && *left > 0)
    {
        /* The comparison is made in the wide frame type, because a long file can have more frames
           left than 32 bits hold; the cast happens only once the value is known to fit. With n =
           512 and 100 left, 100 frames are read and 412 zeros follow. */
        fromFile = (sf_count_t) n < *left ? n : (uint32_t) *left;
        if (sf_readf_float (file, interleaved, fromFile) != (sf_count_t) fromFile)
            fail ("short read from %s", path);
        *left -= fromFile;
    }
    const uint32_t channels = (uint32_t) info->channels;
    for (uint32_t d = 0; d < destCount; ++d)
    {
        /* A missing port is skipped, as for a plug-in with one main input or for the second
           sidechain port when the file is mono. */
        if (dest[d] == NULL)
            continue;
        /* Destinations beyond the file's channels take its last one: a mono file gives channel 0
           to both ports, a stereo file gives 0 and 1. */
        const uint32_t channel = d < channels ? d : channels - 1;
        for (uint32_t i = 0; i < fromFile; ++i)
            dest[d][i] = interleaved[i * channels + channel];
        /* The buffers are reused from block to block, so without this the samples of an earlier
           block would be heard again. */
        for (uint32_t i = fromFile; i < n; ++i)
            dest[d][i] = 0.0f;
    }
    return fromFile;
}

int main (int argc, char** argv)
{
    bool sidechainConnected = true, atomsConnected = true, floatOutput = false;
    const char* sidechainPath = NULL;
    const char* presetUri = NULL;
    uint32_t cycleLengths[MAX_CYCLE];
    size_t cycleCount = sizeof defaultCycle / sizeof *defaultCycle;
    /* The defaults are copied into an array of the full 64 entries, which --blocks can then
       overwrite from the start. */
    memcpy (cycleLengths, defaultCycle, sizeof defaultCycle);
    Setting settings[MAX_SETTINGS];
    size_t settingCount = 0;
    uint32_t tail = 0;

    int arg = 1;
    /* Options end at the first argument without a leading dash. An option that needs a value but
       is the last argument matches none of the branches and ends in usage(). */
    for (; arg < argc && argv[arg][0] == '-'; ++arg)
    {
        const char* option = argv[arg];
        const bool hasValue = arg + 1 < argc;
        if (strcmp (option, "--sidechain-unconnected") == 0)
            sidechainConnected = false;
        else if (strcmp (option, "--atoms-unconnected") == 0)
            atomsConnected = false;
        else if (strcmp (option, "--float") == 0)
            floatOutput = true;
        else if (strcmp (option, "--sidechain") == 0 && hasValue)
            sidechainPath = argv[++arg];
        else if (strcmp (option, "--preset") == 0 && hasValue)
            presetUri = argv[++arg];
        else if (strcmp (option, "--tail") == 0 && hasValue)
            tail = parseCount (argv[++arg], "--tail");
        else if (strcmp (option, "--blocks") == 0 && hasValue)
        {
            char* list = argv[++arg];
            /* Starting again from 0 replaces the default cycle, and also that of an earlier
               --blocks. strtok cuts the argument in place and skips empty items, so "512,,7" is
               read as 512 and 7. */
            cycleCount = 0;
            for (char* item = strtok (list, ","); item != NULL; item = strtok (NULL, ","))
            {
                if (cycleCount == MAX_CYCLE)
                    usage();
                cycleLengths[cycleCount++] = parseCount (item, "--blocks");
            }
        }
        else if (strcmp (option, "--set") == 0 && hasValue)
        {
            char* assignment = argv[++arg];
            /* Splits at the first equals sign. The number has to take up all the rest: "gain=0.5"
               is accepted, while "gain=" and "gain=0.5x" are not. */
            char* equals = strchr (assignment, '=');
            char* end = NULL;
            if (equals == NULL || settingCount == MAX_SETTINGS)
                usage();
            *equals = 0;
            const float value = strtof (equals + 1, &end);
            if (end == equals + 1 || *end != 0)
                usage();
            settings[settingCount++] = (Setting) { assignment, value };
        }
        else
            usage();
    }
    /* Exactly three arguments must remain, and a sidechain file makes no sense when its ports are
       to stay unconnected. */
    if (argc - arg != 3 || (! sidechainConnected && sidechainPath != NULL))
        usage();
    /* maxBlock sizes every audio buffer and, together with minBlock, is announced to the plug-in.
       The default cycle gives 512 and 1; "--blocks 0,256" gives 256 and 0. */
    uint32_t maxBlock = 1, minBlock = 0xffffffffu;
    bool anyFrames = false;
    for (size_t i = 0; i < cycleCount; ++i)
    {
        maxBlock = cycleLengths[i] > maxBlock ? cycleLengths[i] : maxBlock;
        minBlock = cycleLengths[i] < minBlock ? cycleLengths[i] : minBlock;
        anyFrames = anyFrames || cycleLengths[i] > 0;
    }
    /* A cycle of zeros alone would never advance the main loop, and an empty one, as from
       "--blocks ,", would make the loop divide by zero when it picks a length. */
    if (cycleCount == 0 || ! anyFrames)
        usage();
    const char* pluginUri = argv[arg];
    const char* inPath = argv[arg + 1];
    const char* outPath = argv[arg + 2];

    /* The input file first: its rate is the plug-in's. */
    SF_INFO inInfo;
    /* libsndfile expects the format field to be zero when it opens a file for reading, as the type
       is then taken from the file itself. */
    memset (&inInfo, 0, sizeof inInfo);
    SNDFILE* in = sf_open (inPath, SFM_READ, &inInfo);
    if (in == NULL)
        fail ("cannot read %s: %s", inPath, sf_strerror (NULL));
    /* The limit matters beyond the message: the shared interleaved buffer has room for two
       channels per frame. */
    if (inInfo.channels < 1 || inInfo.channels > 2)
        fail ("%s has %d channels; a mono or stereo file is needed", inPath, inInfo.channels);
    if (inInfo.samplerate <= 0)
        fail ("%s has no valid sample rate", inPath);
    const double rate = inInfo.samplerate;

    SF_INFO sideInfo;
    memset (&sideInfo, 0, sizeof sideInfo);
    SNDFILE* side = NULL;
    if (sidechainPath != NULL)
    {
        side = sf_open (sidechainPath, SFM_READ, &sideInfo);
        if (side == NULL)
            fail ("cannot read %s: %s", sidechainPath, sf_strerror (NULL));
        if (sideInfo.channels < 1 || sideInfo.channels > 2)
            fail ("%s has %d channels; a mono or stereo sidechain is needed", sidechainPath, sideInfo.channels);
        /* Frames of both files are paired one to one with no resampling, so different rates would
           drift apart. */
        if (sideInfo.samplerate != inInfo.samplerate)
            fail ("%s runs at %d Hz, the input at %d Hz", sidechainPath, sideInfo.samplerate, inInfo.samplerate);
    }

    /* The plug-in, through LV2_PATH. */
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, pluginUri);
    /* The plug-in description belongs to the world, so it is not freed separately and the world
       must outlive its use. */
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == NULL)
        fail ("no plug-in %s found (LV2_PATH=%s)", pluginUri, getenv ("LV2_PATH") ? getenv ("LV2_PATH") : "(unset)");
    checkRequired (world, plugin);

    /* Features. */
    UridTable urids = { NULL, 0, 0, PTHREAD_MUTEX_INITIALIZER };
    LV2_URID_Map map = { &urids, mapUri };
    LV2_URID_Unmap unmap = { &urids, unmapUri };
    const LV2_URID atomInt = mapUri (&urids, LV2_ATOM__Int);
    const LV2_URID atomFloat = mapUri (&urids, LV2_ATOM__Float);
    const LV2_URID atomSequence = mapUri (&urids, LV2_ATOM__Sequence);
    const LV2_URID atomChunk = mapUri (&urids, LV2_ATOM__Chunk);
    /* The option entries hold addresses and not values, so these variables must stay in place
       while the plug-in may read them. The integers are 32-bit signed because they are announced
       as atom Int. */
    const int32_t maxBlockOption = (int32_t) maxBlock, minBlockOption = (int32_t) minBlock;
    const float sampleRate = (float) rate;
    /* The entry with key 0 and a null value ends the list; the plug-in gets no count. */
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlockOption, atomInt, &maxBlockOption },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_BUF_SIZE__minBlockLength), sizeof minBlockOption, atomInt, &minBlockOption },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_PARAMETERS__sampleRate), sizeof sampleRate, atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    /* Ends with NULL for the same reason. The same list is passed to the instantiation and later
       to the preset restore, and its entries must match providedFeatures. */
    const LV2_Feature* const features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, NULL };

    /* Ports: sort them, then give each its buffer (or none). */
    LilvNode* classes[NUM_CLASSES];
    for (size_t i = 0; i < NUM_CLASSES; ++i)
        classes[i] = lilv_new_uri (world, classUris[i]);
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    Port* ports = checkedCalloc (numPorts, sizeof *ports);
    uint32_t audioInputs = 0, mainInputs = 0, sidechainInputs = 0, audioOutputs = 0;
    float* outputs[2] = { NULL, NULL };
    float* mainBuffers[2] = { NULL, NULL };
    float* sideBuffers[2] = { NULL, NULL };
    /* Visits the ports in index order, which decides which audio inputs become main and which
       sidechain. Buffers are only allocated here; connecting them has to wait until the instance
       exists. */
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        Port* slot = &ports[p];
        slot->kind = classify (plugin, port, classes, &audioInputs);
        switch (slot->kind)
        {
            case PORT_MAIN_IN:
                slot->audio = checkedCalloc (maxBlock, sizeof (float));
                /* Cannot run past the two entries, because classify() gives this role to the first
                   two audio inputs only. */
                mainBuffers[mainInputs++] = slot->audio;
                break;
            case PORT_SIDECHAIN_IN:
                if (! sidechainConnected && ! lilv_port_has_property (plugin, port, classes[OPTIONAL]))
                    fail ("sidechain port %s is not lv2:connectionOptional, so it cannot stay unconnected",
                          portSymbol (plugin, port));
                /* A mono sidechain file feeds the first sidechain port only, as a mono bus would. */
                if (sidechainConnected && (side == NULL || sideInfo.channels > 1 || sidechainInputs == 0))
                {
                    slot->audio = checkedCalloc (maxBlock, sizeof (float)); /* silence unless a file feeds it */
                    /* Only two ports can be fed from a file. Further ones keep the zeros from
                       their allocation. */
                    if (sidechainInputs < 2)
                        sideBuffers[sidechainInputs] = slot->audio;
                }
                /* Counted even when no buffer was given, so that the "first port" test above and
                   the printed total stay right. */
                ++sidechainInputs;
                break;
            case PORT_AUDIO_OUT:
                slot->audio = checkedCalloc (maxBlock, sizeof (float));
                /* Outputs after the second still need a buffer for the plug-in to write to, but
                   they do not reach the file. */
                if (audioOutputs < 2)
                    outputs[audioOutputs] = slot->audio;
                ++audioOutputs;
                break;
            case PORT_CONTROL_IN:
                slot->control = controlDefault (plugin, port);
                break;
            case PORT_CONTROL_OUT:
            case PORT_UNCONNECTED:
                break;
            case PORT_ATOM_IN:
            case PORT_ATOM_OUT:
                if (! atomsConnected)
                {
                    if (! lilv_port_has_property (plugin, port, classes[OPTIONAL]))
                        fail ("atom port %s is not lv2:connectionOptional, so it cannot stay unconnected",
                              portSymbol (plugin, port));
                    /* The change of kind makes the loops around each run skip this port, which
                       matters because seq stays NULL. */
                    slot->kind = PORT_UNCONNECTED;
                    break;
                }
                slot->atomCapacity = atomCapacityOf (plugin, port, classes[MINIMUM_SIZE]);
                /* The capacity counts the bytes after the header, so the header's 8 bytes come on
                   top: 8192 gives an allocation of 8200. */
                slot->seq = checkedCalloc (sizeof (LV2_Atom) + slot->atomCapacity, 1);
                break;
        }
    }
    if (mainInputs == 0)
        fail ("the plug-in has no audio input");
    if (mainInputs == 1)
        mainBuffers[1] = NULL;
    if (audioOutputs == 0)
        fail ("the plug-in has no audio output");
    if (outputs[1] == NULL)
        outputs[1] = outputs[0]; /* a mono output goes to both sides of the file */

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == NULL)
        fail ("cannot instantiate %s at %g Hz (lilv_plugin_instantiate returned NULL)", pluginUri, rate);
    /* Every port is connected explicitly, with NULL for those left out. For control ports it is
       the field's address that is passed, so values written later by the preset or --set reach the
       plug-in without connecting again. */
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        Port* slot = &ports[p];
        void* data = NULL;
        if (slot->audio != NULL)
            data = slot->audio;
        else if (slot->seq != NULL)
            data = slot->seq;
        else if (slot->kind == PORT_CONTROL_IN || slot->kind == PORT_CONTROL_OUT)
            data = &slot->control;
        lilv_instance_connect_port (instance, p, data);
    }

    if (presetUri != NULL)
    {
        LilvNode* presetNode = lilv_new_uri (world, presetUri);
        /* Loading the bundles does not necessarily read a preset's own data file, so it is loaded
           here before the state is built from it. */
        lilv_world_load_resource (world, presetNode);
        LilvState* state = lilv_state_new_from_world (world, &map, presetNode);
        lilv_node_free (presetNode);
        if (state == NULL)
            fail ("no preset %s found", presetUri);
        PresetTarget target = { plugin, world, ports, atomFloat, mapUri (&urids, LV2_ATOM__Double), atomInt,
                                mapUri (&urids, LV2_ATOM__Long), mapUri (&urids, LV2_ATOM__Bool) };
        /* Restores the plug-in's own state through the instance and hands the port values to
           setPortFromPreset. This happens before activation, so the first block already runs with
           the preset. */
        lilv_state_restore (state, instance, setPortFromPreset, &target, 0, features);
        printf ("preset %s\n", lilv_state_get_label (state) != NULL ? lilv_state_get_label (state) : presetUri);
        lilv_state_free (state);
    }
    /* Applied after the preset so that --set wins over it. When a symbol is given twice, the later
       value stays. */
    for (size_t i = 0; i < settingCount; ++i)
    {
        LilvNode* symbolNode = lilv_new_string (world, settings[i].symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbolNode);
        lilv_node_free (symbolNode);
        if (port == NULL || ports[lilv_port_get_index (plugin, port)].kind != PORT_CONTROL_IN)
            fail ("the plug-in has no control input \"%s\"", settings[i].symbol);
        ports[lilv_port_get_index (plugin, port)].control = settings[i].value;
    }

    LilvNode* name = lilv_plugin_get_name (plugin);
    printf ("hosting %s: %u audio inputs (main %u, sidechain %u %s), %u audio outputs, atom ports %s, %g Hz\n",
            name != NULL ? lilv_node_as_string (name) : pluginUri, audioInputs, mainInputs, sidechainInputs,
            ! sidechainConnected ? "unconnected" : side != NULL ? (sideInfo.channels > 1 ? "from a stereo file" : "from a mono file") : "silent",
            audioOutputs, atomsConnected ? "connected" : "unconnected", rate);
    lilv_node_free (name);

    SF_INFO outInfo;
    memset (&outInfo, 0, sizeof outInfo);
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | (floatOutput ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    SNDFILE* out = sf_open (outPath, SFM_WRITE, &outInfo);
    if (out == NULL)
        fail ("cannot write %s: %s", outPath, sf_strerror (NULL));
    /* Samples beyond full scale are to be clipped when converted to 24-bit integers instead of
       wrapping round. Float output keeps them as they are. */
    if (! floatOutput)
        sf_command (out, SFC_SET_CLIPPING, NULL, SF_TRUE);

    /* One scratch buffer serves the input, the sidechain and the output in turn. This works
       because readInto() has spread the frames over the port buffers before it returns. */
    float* interleaved = checkedCalloc ((size_t) maxBlock * 2, sizeof (float));
    lilv_instance_activate (instance);
    /* The input's length plus the tail sets how much is rendered; the sidechain's length has no
       influence on it. */
    const sf_count_t total = inInfo.frames + (sf_count_t) tail;
    sf_count_t done = 0, inLeft = inInfo.frames, sideLeft = side != NULL ? sideInfo.frames : 0;
    if (sideLeft > inInfo.frames)
        sideLeft = inInfo.frames; /* the sidechain beyond the input's end is not heard */
    size_t cycle = 0;
    uint32_t largestAtomOutput = 0;
    while (done < total)
    {
        /* The cycle repeats until all frames are done, and the last block is shortened to fit.
           With the default cycle and 600 frames, the blocks are 512, 1, 7 and then 80 instead of
           333. A zero length still runs the plug-in but leaves done unchanged. */
        uint32_t n = cycleLengths[cycle++ % cycleCount];
        if ((sf_count_t) n > total - done)
            n = (uint32_t) (total - done);

        readInto (in, &inInfo, &inLeft, interleaved, mainBuffers, 2, n, inPath);
        if (side != NULL)
            readInto (side, &sideInfo, &sideLeft, interleaved, sideBuffers, 2, n, sidechainPath);
        /* The atom headers are written again before every run, because the plug-in replaces the
           output's type and size with those of what it wrote. */
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            Port* slot = &ports[p];
            if (slot->kind == PORT_ATOM_IN)
            {
                /* An empty sequence: no events for this block. */
                slot->seq->atom.type = atomSequence;
                /* The size covers the sequence body alone, which is how a sequence without events
                   is expressed. */
                slot->seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                slot->seq->body.unit = 0;
                slot->seq->body.pad = 0;
            }
            else if (slot->kind == PORT_ATOM_OUT)
            {
                /* An output atom announces the room the plug-in may fill after its header.
                 * JUCE's forge takes this size as the whole buffer, 8 bytes short of it: safe. */
                slot->seq->atom.type = atomChunk;
                slot->seq->atom.size = slot->atomCapacity;
            }
        }

        lilv_instance_run (instance, n);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const Port* slot = &ports[p];
            if (slot->kind != PORT_ATOM_OUT)
                continue;
            /* A size above the announced room means that the plug-in went past its buffer, so the
               run stops here. An untouched port still shows the full capacity, which passes, and
               its Chunk type keeps it out of the maximum below. */
            if (slot->seq->atom.size > slot->atomCapacity)
                fail ("the plug-in wrote %u bytes to atom output %u, which holds %u", slot->seq->atom.size, p,
                      slot->atomCapacity);
            if (slot->seq->atom.type == atomSequence && slot->seq->atom.size > largestAtomOutput)
                largestAtomOutput = slot->seq->atom.size;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            for (uint32_t ch = 0; ch < 2; ++ch)
            {
                /* For a plug-in with one output both pointers lead to the same buffer, so the two
                   sides of the file are equal. */
                const float sample = outputs[ch][i];
                /* Stops at the first NaN or infinity instead of writing it. The frame number
                   counts from the start of the output, so it can be looked up in the input
                   directly. */
                if (! isfinite (sample))
                    fail ("the plug-in produced a non-finite sample at frame %lld, channel %u", (long long) (done + i), ch);
                interleaved[i * 2 + ch] = sample;
            }
        }
        if (sf_writef_float (out, interleaved, n) != (sf_count_t) n)
            fail ("cannot write to %s: %s", outPath, sf_strerror (out));
        done += n;
    }
    lilv_instance_deactivate (instance);

    char latency[32] = "none";
    if (lilv_plugin_has_latency (plugin))
    {
        /* Read after the last run, because a plug-in reports its latency by writing to this
           control output while it runs. */
        const uint32_t p = lilv_plugin_get_latency_port_index (plugin);
        if (p < numPorts && ports[p].kind == PORT_CONTROL_OUT)
            snprintf (latency, sizeof latency, "%g frames", (double) ports[p].control);
    }
    printf ("processed %lld frames in %zu blocks; reported latency %s; largest atom output %u bytes\n",
            (long long) done, cycle, latency, largestAtomOutput);

    /* The return value is checked because closing can still have data to write and the WAV header
       to complete, so an error may show only now. */
    if (sf_close (out) != 0)
        fail ("cannot finish %s", outPath);
    sf_close (in);
    if (side != NULL)
        sf_close (side);
    /* The instance goes first: it holds pointers to the port buffers, and through its features to
       the URID table, and may use them while it is being destroyed. */
    lilv_instance_free (instance);
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        free (ports[p].audio);
        free (ports[p].seq);
    }
    free (ports);
    free (interleaved);
    for (size_t i = 0; i < NUM_CLASSES; ++i)
        lilv_node_free (classes[i]);
    lilv_world_free (world);
    /* The strings are freed last, since unmapUri() handed out pointers to them and not copies. */
    for (size_t i = 0; i < urids.count; ++i)
        free (urids.uris[i]);
    free (urids.uris);
    return 0;
}
