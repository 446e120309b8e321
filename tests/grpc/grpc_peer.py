#!/usr/bin/python3
"""The gRPC tests' Python peer, on Debian's python3-grpcio: a server of
demo.v1.Echo and a client that makes one call of every kind on one
connection. Generic handlers and message classes made from the schema at
run time: no generated code.

  grpc_peer.py server PORT SCHEMA_DIR      serves until SIGTERM or SIGINT
  grpc_peer.py client PORT SCHEMA_DIR LOG  makes the calls, logs each message

LOG gets one JSON object a line for every message the client sent or
received, in the order of the calls: method, direction, type and the
message in protobuf's JSON mapping (original field names). The 4 MiB blob
is logged as "big_blob": its length, for the pattern BIG_BLOB makes."""

import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, json_format
from google.protobuf import message_factory

MAX_MESSAGE = 64 * 1024 * 1024
OPTIONS = [('grpc.max_receive_message_length', MAX_MESSAGE),
           ('grpc.max_send_message_length', MAX_MESSAGE)]
BIG_BLOB = bytes((i * 7 + (i >> 9)) % 251 for i in range(4 * 1024 * 1024))
CONCURRENT = 16


def load_types(schema_dir):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'echo.desc')
        subprocess.run(['protoc', '--proto_path=' + schema_dir,
                        '--descriptor_set_out=' + out, 'echo.proto'], check=True)
        with open(out, 'rb') as f:
            files = descriptor_pb2.FileDescriptorSet.FromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for proto in files.file:
        pool.Add(proto)
    request = pool.FindMessageTypeByName('demo.v1.EchoRequest')
    reply = pool.FindMessageTypeByName('demo.v1.EchoReply')
    factory = message_factory.MessageFactory(pool)
    return factory.GetPrototype(request), factory.GetPrototype(reply)


def serve(port, schema_dir):
    Request, Reply = load_types(schema_dir)

    def say(request, context):
        if request.text == 'zip':
            context.set_compression(grpc.Compression.Gzip)
        if request.blob:
            return Reply(text='big', index=len(request.blob))
        return Reply(text=request.text, index=request.count)

    def repeat(request, context):
        for i in range(request.count):
            yield Reply(text='%s %d' % (request.text, i), index=i)

    def collect(requests, context):
        texts = [r.text for r in requests]
        return Reply(text=''.join(texts), index=len(texts))

    def chat(requests, context):
        for r in requests:
            yield Reply(text='re: ' + r.text, index=r.count)

    def fail(request, context):
        context.abort(grpc.StatusCode.NOT_FOUND,
                      'item %d is 100%% gone: caf\u00e9' % request.count)

    kinds = {
        'Say': grpc.unary_unary_rpc_method_handler,
        'Repeat': grpc.unary_stream_rpc_method_handler,
        'Collect': grpc.stream_unary_rpc_method_handler,
        'Chat': grpc.stream_stream_rpc_method_handler,
        'Fail': grpc.unary_unary_rpc_method_handler,
    }
    behaviours = {'Say': say, 'Repeat': repeat, 'Collect': collect,
                  'Chat': chat, 'Fail': fail}
    handlers = {
        name: kind(behaviours[name], request_deserializer=Request.FromString,
                   response_serializer=Reply.SerializeToString)
        for name, kind in kinds.items()
    }
    # Small frames from the clients: the 4 MiB message comes in 257 DATA
    # frames (the bandwidth probe would raise the frame size again).
    server = grpc.server(concurrent.futures.ThreadPoolExecutor(max_workers=32),
                         options=OPTIONS + [('grpc.http2.max_frame_size', 16384),
                                                  ('grpc.http2.bdp_probe', 0)])
    server.add_generic_rpc_handlers(
        (grpc.method_handlers_generic_handler('demo.v1.Echo', handlers),))
    server.add_insecure_port('127.0.0.1:%d' % port)
    server.start()
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    print('listening', file=sys.stderr, flush=True)
    signal.sigwait({signal.SIGINT, signal.SIGTERM})
    server.stop(0)


class Log:
    def __init__(self, path):
        self.out = open(path, 'w')

    def message(self, method, direction, message):
        fields = json_format.MessageToDict(message,
                                           preserving_proto_field_name=True)
        entry = {'method': method, 'dir': direction,
                 'type': message.DESCRIPTOR.full_name, 'json': fields}
        if getattr(message, 'blob', b'') == BIG_BLOB:
            del fields['blob']
            entry['big_blob'] = len(BIG_BLOB)
        self.out.write(json.dumps(entry) + '\n')

    def status(self, method, code, details):
        self.out.write(json.dumps({'method': method, 'status': code,
                                   'details': details}) + '\n')


def client(port, schema_dir, log_path):
    Request, Reply = load_types(schema_dir)
    log = Log(log_path)
    channel = grpc.insecure_channel('127.0.0.1:%d' % port, options=OPTIONS)
    grpc.channel_ready_future(channel).result(timeout=10)

    def stub(kind, name):
        return getattr(channel, kind)('/demo.v1.Echo/' + name,
                                      request_serializer=Request.SerializeToString,
                                      response_deserializer=Reply.FromString)

    def unary(name, request, **kwargs):
        method = '/demo.v1.Echo/' + name
        log.message(method, 'request', request)
        reply = stub('unary_unary', name)(request, timeout=30, **kwargs)
        log.message(method, 'response', reply)

    unary('Say', Request(text='hello', count=1, note='first'))

    method = '/demo.v1.Echo/Repeat'
    request = Request(text='tick', count=3, code=7)
    log.message(method, 'request', request)
    for reply in stub('unary_stream', 'Repeat')(request, timeout=30):
        log.message(method, 'response', reply)

    method = '/demo.v1.Echo/Collect'
    parts = [Request(text=t, count=i) for i, t in enumerate('abc')]
    for part in parts:
        log.message(method, 'request', part)
    reply = stub('stream_unary', 'Collect')(iter(parts), timeout=30)
    log.message(method, 'response', reply)

    method = '/demo.v1.Echo/Chat'
    lines = [Request(text='ping', count=1), Request(text='pong', count=2)]
    for line in lines:
        log.message(method, 'request', line)
    for reply in stub('stream_stream', 'Chat')(iter(lines), timeout=30):
        log.message(method, 'response', reply)

    unary('Say', Request(text='large', blob=BIG_BLOB))
    unary('Say', Request(text='zip', count=5, note='z' * 300),
          compression=grpc.Compression.Gzip)

    method = '/demo.v1.Echo/Fail'
    request = Request(text='missing', count=42)
    log.message(method, 'request', request)
    try:
        stub('unary_unary', 'Fail')(request, timeout=30)
    except grpc.RpcError as error:
        log.status(method, error.code().value[0], error.details())

    # Calls at once on the one connection: their streams interleave.
    say = stub('unary_unary', 'Say')
    requests = [Request(text='c%02d' % i, count=i) for i in range(CONCURRENT)]
    futures = [say.future(r, timeout=30) for r in requests]
    for r, f in zip(requests, futures):
        log.message('/demo.v1.Echo/Say', 'request', r)
        log.message('/demo.v1.Echo/Say', 'response', f.result())

    # A method no schema has: the server answers UNIMPLEMENTED.
    method = '/demo.v1.Missing/Nothing'
    request = Request(text='lost', count=9)
    log.message(method, 'request', request)
    try:
        channel.unary_unary(method, request_serializer=Request.SerializeToString,
                            response_deserializer=Reply.FromString)(request, timeout=30)
    except grpc.RpcError as error:
        log.status(method, error.code().value[0], error.details())
    channel.close()
    log.out.close()


def main():
    role, port, schema_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if role == 'server':
        serve(port, schema_dir)
    else:
        client(port, schema_dir, sys.argv[4])


if __name__ == '__main__':
    main()
