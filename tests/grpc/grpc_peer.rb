#!/usr/bin/ruby
# The gRPC tests' Ruby peer, on Debian's ruby-grpc: a client of
# demo.v1.Echo that makes the same calls as grpc_peer.py's client, through
# the generic ClientStub with message classes made from the schema at run
# time (no generated code), and logs every message the same way (the
# 4 MiB blob as "big_blob": its length).
#
#   grpc_peer.rb PORT SCHEMA_DIR LOG
require 'grpc'
require 'google/protobuf'
require 'google/protobuf/descriptor_pb'
require 'json'
require 'tmpdir'

MAX_MESSAGE = 64 * 1024 * 1024
CONCURRENT = 16

def load_types(schema_dir)
  bytes = Dir.mktmpdir do |tmp|
    out = File.join(tmp, 'echo.desc')
    system('protoc', "--proto_path=#{schema_dir}", "--descriptor_set_out=#{out}",
           'echo.proto', exception: true)
    File.binread(out)
  end
  pool = Google::Protobuf::DescriptorPool.generated_pool
  Google::Protobuf::FileDescriptorSet.decode(bytes).file.each do |file|
    pool.add_serialized_file(Google::Protobuf::FileDescriptorProto.encode(file))
  end
  [pool.lookup('demo.v1.EchoRequest').msgclass, pool.lookup('demo.v1.EchoReply').msgclass]
end

port, schema_dir, log_path = ARGV
Request, Reply = load_types(schema_dir)
LOG = File.open(log_path, 'w')
LOCK = Mutex.new

BIG_BLOB = (0...4 * 1024 * 1024).map { |i| (i * 7 + (i >> 9)) % 251 }.pack('C*')

def log_message(method, direction, message)
  json = JSON.parse(message.class.encode_json(message, preserve_proto_fieldnames: true))
  entry = { 'method' => method, 'dir' => direction,
            'type' => message.class.descriptor.name, 'json' => json }
  if message.respond_to?(:blob) && message.blob == BIG_BLOB
    json.delete('blob')
    entry['big_blob'] = BIG_BLOB.bytesize
  end
  LOCK.synchronize { LOG.puts(JSON.generate(entry)) }
end

def log_status(method, error)
  LOG.puts(JSON.generate('method' => method, 'status' => error.code,
                         'details' => error.details))
end

stub = GRPC::ClientStub.new("127.0.0.1:#{port}", :this_channel_is_insecure,
                            channel_args: { 'grpc.max_receive_message_length' => MAX_MESSAGE,
                                            'grpc.max_send_message_length' => MAX_MESSAGE })
marshal = ->(m) { Request.encode(m) }
unmarshal = ->(b) { Reply.decode(b) }
deadline = -> { Time.now + 30 }

unary = lambda do |name, request, metadata = {}|
  method = "/demo.v1.Echo/#{name}"
  log_message(method, 'request', request)
  reply = stub.request_response(method, request, marshal, unmarshal,
                                deadline: deadline.call, metadata: metadata)
  log_message(method, 'response', reply)
end

unary.call('Say', Request.new(text: 'hello', count: 1, note: 'first'))

method = '/demo.v1.Echo/Repeat'
request = Request.new(text: 'tick', count: 3, code: 7)
log_message(method, 'request', request)
stub.server_streamer(method, request, marshal, unmarshal, deadline: deadline.call).each do |reply|
  log_message(method, 'response', reply)
end

method = '/demo.v1.Echo/Collect'
parts = %w[a b c].each_with_index.map { |t, i| Request.new(text: t, count: i) }
parts.each { |part| log_message(method, 'request', part) }
reply = stub.client_streamer(method, parts, marshal, unmarshal, deadline: deadline.call)
log_message(method, 'response', reply)

method = '/demo.v1.Echo/Chat'
lines = [Request.new(text: 'ping', count: 1), Request.new(text: 'pong', count: 2)]
lines.each { |line| log_message(method, 'request', line) }
stub.bidi_streamer(method, lines, marshal, unmarshal, deadline: deadline.call).each do |r|
  log_message(method, 'response', r)
end

unary.call('Say', Request.new(text: 'large', blob: BIG_BLOB))
# The core compresses this call's request with gzip.
unary.call('Say', Request.new(text: 'zip', count: 5, note: 'z' * 300),
           'grpc-internal-encoding-request' => 'gzip')

# A unary call that the server answers with an error status.
failing = lambda do |method, request|
  log_message(method, 'request', request)
  begin
    stub.request_response(method, request, marshal, unmarshal, deadline: deadline.call)
  rescue GRPC::BadStatus => e
    log_status(method, e)
  end
end

failing.call('/demo.v1.Echo/Fail', Request.new(text: 'missing', count: 42))

# Calls at once on the one connection: their streams interleave.
requests = (0...CONCURRENT).map { |i| Request.new(text: format('c%02d', i), count: i) }
replies = requests.map do |r|
  Thread.new { stub.request_response('/demo.v1.Echo/Say', r, marshal, unmarshal, deadline: deadline.call) }
end.map(&:value)
requests.zip(replies).each do |r, reply|
  log_message('/demo.v1.Echo/Say', 'request', r)
  log_message('/demo.v1.Echo/Say', 'response', reply)
end

# A method no schema has: the server answers UNIMPLEMENTED.
failing.call('/demo.v1.Missing/Nothing', Request.new(text: 'lost', count: 9))
LOG.close
