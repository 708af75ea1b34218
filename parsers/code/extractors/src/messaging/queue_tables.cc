// The queue pattern tables: which texts mark a consumer or producer of which
// framework, the imports that must appear for them to count, and where the
// topic sits. Row order matters: earlier rows claim their spans first.
#include <array>
#include <functional>
#include <iterator>
#include <span>

#include "messaging/queue_keys.h"
#include "vesk/code_extractors/messaging/queues.h"

namespace vesk_code_extractors::queues {

namespace rule = queue_topic::rule;
using F = QueueFramework;

namespace {

// Holds the queue pattern rows as constant data and turns them, while compiling, into small
// integer keys. The three tables are read end to end through row_at, so one number names a row:
// consumer rows come first, then producer rows, then declaration rows. make_keys walks that order
// once and gives each needle and gate a place in a list of distinct texts, and table_keys hands
// out spans over the result. The framework functions index a table by enum value, and
// callback_rule_for picks, by needle, where the handler of a consumer is looked for.
struct FrameworkInfo {
  std::string_view name;
  // Groups frameworks that work on the same system: RedisList and RedisPubSub both have redis. The
  // other rows have a family of their own.
  std::string_view family;
  // False for task and job libraries such as Celery, BullMQ and Hangfire, true for messaging
  // systems such as Kafka, Sqs and Mqtt.
  bool broker;
};

// Indexed by the numeric value of QueueFramework, so the rows must stand in the order of its
// enumerators. A new enumerator needs its row at the same place and the array size raised; a size
// larger than the list would compile and leave blank entries at the end.
constexpr std::array<FrameworkInfo, 19> kFrameworks = {{
    {"Celery", "celery", false},
    {"Dramatiq", "dramatiq", false},
    {"BullMQ", "bullmq", false},
    {"Sidekiq", "sidekiq", false},
    {"Oban", "oban", false},
    {"Nats", "nats", true},
    {"RabbitMQ", "rabbitmq", true},
    {"Kafka", "kafka", true},
    {"RedisList", "redis", true},
    {"Sqs", "sqs", true},
    {"Sns", "sns", true},
    {"PubSub", "pubsub", true},
    {"AzureServiceBus", "azureservicebus", true},
    {"Mqtt", "mqtt", true},
    {"RedisPubSub", "redis", true},
    {"Jms", "jms", true},
    {"JobRunr", "jobrunr", false},
    {"Hangfire", "hangfire", false},
    {"Asynq", "asynq", false},
}};

// The tables. A row's texts are held in the row (see PatternRow), so these
// are constant data that no process builds.
constexpr PatternRow kConsumerRows[] = {
    {"@celery.task", {}, F::Celery, rule::DeclaredSymbol{}},  // 0
    {"@shared_task", {}, F::Celery, rule::DeclaredSymbol{}},  // 1
    {"@dramatiq.actor", {}, F::Dramatiq, rule::DeclaredSymbol{}},  // 2
    {"new Worker(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule::ArgLiteral{}},  // 3
    {"BullModule", {}, F::BullMQ, rule::ArgLiteral{}},  // 4
    {"include Sidekiq::Worker", {}, F::Sidekiq, rule::EnclosingSymbol{}},  // 5
    {"include Sidekiq::Job", {}, F::Sidekiq, rule::EnclosingSymbol{}},  // 6
    {"use Oban.Worker", {}, F::Oban, rule::EnclosingSymbol{}},  // 7
    {"use Oban.Pro.Worker", {}, F::Oban, rule::EnclosingSymbol{}},  // 8
    {"sidekiq_options", {}, F::Sidekiq, rule::Keyed{{"queue"}}},  // 9
    {"nc.subscribe", {"nats"}, F::Nats, rule::ArgLiteral{}},  // 10
    {"nc.Subscribe", {"nats"}, F::Nats, rule::ArgLiteral{}},  // 11
    {"nc.QueueSubscribe", {"nats"}, F::Nats, rule::ArgLiteral{}},  // 12
    {"channel.consume", {"amqp", "amqplib", "rabbitmq"}, F::RabbitMQ, rule::ArgLiteral{}},  // 13
    {"KafkaConsumer", {}, F::Kafka, rule::ArgLiteral{}},  // 14
    {"consumer.subscribe", {"kafka", "confluent"}, F::Kafka, rule::KeyedOrArg{{"topic"}}},  // 15
    {"reader.ReadMessage", {"kafka", "segmentio"}, F::Kafka, rule::ArgLiteral{}},  // 16
    {"consumer.ReadMessage", {"kafka", "confluent"}, F::Kafka, rule::ArgLiteral{}},  // 17
    {".blpop(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 18
    {".brpop(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 19
    {".lpop(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 20
    {".rpop(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 21
    {"ListLeftPop(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 22
    {"ListLeftPopAsync(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 23
    {"ListRightPop(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 24
    {"ListRightPopAsync(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 25
    {".Subscribe(", {"confluent.kafka"}, F::Kafka, rule::ArgLiteral{}},  // 26
    {"@KafkaListener", {"springframework.kafka"}, F::Kafka, rule::Keyed{{"topics", "topic", "topicpattern"}}},  // 27
    {"kafka.NewReader(", {"kafka-go", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 28
    {"kafka.ReaderConfig{", {"kafka-go"}, F::Kafka, rule::Keyed{{"topic"}}},  // 29
    {".ReadMessage(", {"kafka"}, F::Kafka, rule::NoIdentity{}},  // 30
    {"Subscriptions.topics(", {"akka.kafka"}, F::Kafka, rule::ArgLiteral{}},  // 31
    {".subscribe(&[", {"rdkafka"}, F::Kafka, rule::ArgLiteral{}},  // 32
    {"basic_consume(", {"pika", "amqp"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 33
    {".BasicConsume(", {"rabbitmq.client"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 34
    {".BasicConsumeAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 35
    {".receive_message(", {"boto3", "botocore"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 36
    {"ReceiveMessageCommand(", {"@aws-sdk/client-sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 37
    {".receiveMessage(", {"aws-sdk", "awssdk.services.sqs", "amazonaws.services.sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 38
    {".ReceiveMessageAsync(", {"amazon.sqs", "awssdk"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 39
    {".subscription(", {"@google-cloud/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 40
    {".subscription_path(", {"google.cloud"}, F::PubSub, rule::ArgIndex{1}},  // 41
    {"CreateProcessor(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 42
    {"CreateReceiver(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 43
    {".createReceiver(", {"@azure/service-bus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 44
    {"get_queue_receiver(", {"azure.servicebus"}, F::AzureServiceBus, rule::KeyedOrArg{{"queue_name"}}},  // 45
    {"get_subscription_receiver(", {"azure.servicebus"}, F::AzureServiceBus, rule::KeyedOrArg{{"topic_name"}}},  // 46
    {"@RabbitListener(", {"springframework.amqp"}, F::RabbitMQ, rule::Keyed{{"queues", "value"}}},  // 47
    {"@JmsListener(", {"springframework.jms"}, F::Jms, rule::Keyed{{"destination"}}},  // 48
    {"@SqsListener(", {"awspring", "springframework.cloud.aws"}, F::Sqs, rule::KeyedOrArg{{"value", "queuenames"}}},  // 49
    {"@Processor(", {"@nestjs/bull", "bullmq"}, F::BullMQ, rule::ArgLiteral{}},  // 50
    {"@RabbitSubscribe(", {"golevelup", "rabbitmq"}, F::RabbitMQ, rule::Keyed{{"queue", "routingkey"}}},  // 51
    {"[ServiceBusTrigger(", {"webjobs", "azure.functions.worker", "azure.messaging.servicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 52
    {".Consume(", {"github.com/streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule::ArgLiteral{}},  // 53
    {".ConsumeWithContext(", {"amqp091-go"}, F::RabbitMQ, rule::ArgIndex{1}},  // 54
    {".NewReceiverForQueue(", {"azservicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 55
    {".NewReceiverForSubscription(", {"azservicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 56
    {".Subscription(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 57
    {".Subscriber(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 58
    {".BLPop(", {"go-redis"}, F::RedisList, rule::ArgIndex{2}},  // 59
    {".BRPop(", {"go-redis"}, F::RedisList, rule::ArgIndex{2}},  // 60
    {".LPop(", {"go-redis"}, F::RedisList, rule::ArgIndex{1}},  // 61
    {".RPop(", {"go-redis"}, F::RedisList, rule::ArgIndex{1}},  // 62
    {".ReceiveMessage(", {"aws-sdk-go/service/sqs", "aws-sdk-go-v2/service/sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 63
    {".SubscribeTopics(", {"confluent-kafka-go"}, F::Kafka, rule::ArgLiteral{}},  // 64
    {".SubscribeTopic(", {"confluent-kafka-go"}, F::Kafka, rule::ArgLiteral{}},  // 65
    {".receiver()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::Chain{{"queuename", "topicname"}}},  // 66
    {".processor()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::Chain{{"queuename", "topicname"}}},  // 67
    {".sessionReceiver()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::Chain{{"queuename", "topicname"}}},  // 68
    {".sessionProcessor()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::Chain{{"queuename", "topicname"}}},  // 69
    {"Template.subscribe(", {"cloud.spring.pubsub", "cloud.gcp.pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 70
    {".leftPop(", {"springframework.data.redis"}, F::RedisList, rule::ArgLiteral{}},  // 71
    {".rightPop(", {"springframework.data.redis"}, F::RedisList, rule::ArgLiteral{}},  // 72
    {"ReceiveMessageRequest.builder()", {"awssdk.services.sqs"}, F::Sqs, rule::Chain{{"queueurl"}}},  // 73
    {".SubscribeAsync", {"nats.client", "nats.net"}, F::Nats, rule::ArgLiteral{}},  // 74
    {"MqttTopicFilterBuilder()", {"mqttnet"}, F::Mqtt, rule::Chain{{"withtopic"}}},  // 75
    {".SubscribeAsync(", {"mqttnet"}, F::Mqtt, rule::ArgLiteral{}},  // 76
    {".WithTopicFilter(", {"mqttnet"}, F::Mqtt, rule::ArgLiteral{}},  // 77
    {"SubscriptionName.FromProjectSubscription(", {"google.cloud.pubsub"}, F::PubSub, rule::ArgIndex{1}},  // 78
    {"@Job(", {"org.jobrunr"}, F::JobRunr, rule::DeclaredSymbol{}},  // 79
    {"[Queue(", {"hangfire"}, F::Hangfire, rule::DeclaredSymbol{}},  // 80
    {"[AutomaticRetry(", {"hangfire"}, F::Hangfire, rule::DeclaredSymbol{}},  // 81
    {"[JobDisplayName(", {"hangfire"}, F::Hangfire, rule::DeclaredSymbol{}},  // 82
    {".HandleFunc(", {"github.com/hibiken/asynq"}, F::Asynq, rule::ArgLiteral{}},  // 83
    {".Handle(", {"github.com/hibiken/asynq"}, F::Asynq, rule::ArgLiteral{}},  // 84
    {".subscribe(", {"redis"}, F::RedisPubSub, rule::ArgLiteral{}},  // 85
    {".psubscribe(", {"redis"}, F::RedisPubSub, rule::ArgLiteral{}},  // 86
    {".subscribe(", {"mqtt", "paho"}, F::Mqtt, rule::ArgLiteral{}},  // 87
    {".Subscribe(", {"paho.mqtt"}, F::Mqtt, rule::ArgLiteral{}},  // 88
};

// Several rows may share a needle and differ in their gates: ".publish(" stands here for Sns,
// RedisPubSub and Mqtt. A longer needle is placed before a shorter one that it contains, as
// "producer.Produce(" before ".Produce(", so the more telling row has first claim. Gates and key
// names are written in lower case even where a library uses capitals, while needles keep the case
// of the source. Keep to both habits when adding a row.
constexpr PatternRow kProducerRows[] = {
    {".delay(", {"celery", "@shared_task"}, F::Celery, rule::Receiver{}},  // 0
    {".apply_async(", {}, F::Celery, rule::Receiver{}},  // 1
    {".send(", {"dramatiq"}, F::Dramatiq, rule::Receiver{}},  // 2
    {"queue.add(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule::NoIdentity{}},  // 3
    {"new Queue(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule::ArgLiteral{}},  // 4
    {"@InjectQueue(", {"@nestjs/bull"}, F::BullMQ, rule::ArgLiteral{}},  // 5
    {"perform_async", {}, F::Sidekiq, rule::Receiver{}},  // 6
    {"perform_in", {}, F::Sidekiq, rule::Receiver{}},  // 7
    {"Oban.insert", {}, F::Oban, rule::ArgReceiver{}},  // 8
    {"nc.publish", {"nats"}, F::Nats, rule::ArgLiteral{}},  // 9
    {"nc.Publish", {"nats"}, F::Nats, rule::ArgLiteral{}},  // 10
    {"channel.publish", {"amqp", "amqplib", "rabbitmq"}, F::RabbitMQ, rule::ArgIndexOr{1, 0}},  // 11
    {".sendToQueue(", {"amqplib"}, F::RabbitMQ, rule::ArgLiteral{}},  // 12
    {"channel.basic_publish", {}, F::RabbitMQ, rule::ArgLiteral{}},  // 13
    {"producer.send", {"kafka", "confluent"}, F::Kafka, rule::KeyedOrArg{{"topic"}}},  // 14
    {"producer.produce", {"kafka", "confluent"}, F::Kafka, rule::ArgLiteral{}},  // 15
    {"producer.Produce(", {"kafka", "confluent"}, F::Kafka, rule::KeyedOrArg{{"topic"}}},  // 16
    {"writer.WriteMessages", {"kafka", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 17
    {".lpush(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 18
    {".rpush(", {"redis"}, F::RedisList, rule::ArgLiteral{}},  // 19
    {"ListLeftPush(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 20
    {"ListLeftPushAsync(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 21
    {"ListRightPush(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 22
    {"ListRightPushAsync(", {"stackexchange.redis"}, F::RedisList, rule::ArgLiteral{}},  // 23
    {".ProduceAsync(", {"confluent.kafka"}, F::Kafka, rule::ArgLiteral{}},  // 24
    {".Produce(", {"confluent.kafka"}, F::Kafka, rule::ArgLiteral{}},  // 25
    {"Template.send(", {"springframework.kafka"}, F::Kafka, rule::ArgLiteral{}},  // 26
    {"ProducerRecord<>(", {"kafka"}, F::Kafka, rule::ArgLiteral{}},  // 27
    {".WriteMessages(", {"kafka-go", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 28
    {"kafka.NewWriter(", {"kafka-go", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 29
    {"FutureRecord::to(", {"rdkafka"}, F::Kafka, rule::ArgLiteral{}},  // 30
    {"newTopic(", {"rdkafka"}, F::Kafka, rule::ArgLiteral{}},  // 31
    {"->produce(", {"rdkafka"}, F::Kafka, rule::NoIdentity{}},  // 32
    {".produce_async(", {"waterdrop", "karafka", "rdkafka"}, F::Kafka, rule::Keyed{{"topic"}}},  // 33
    {"rd_kafka_topic_new(", {"rdkafka", "librdkafka"}, F::Kafka, rule::ArgIndex{1}},  // 34
    {"send!", {"kafka"}, F::Kafka, rule::Keyed{{"topic"}}},  // 35
    {"Template.convertAndSend(", {"springframework.amqp"}, F::RabbitMQ, rule::ArgLiteral{}},  // 36
    {".BasicPublish(", {"rabbitmq.client"}, F::RabbitMQ, rule::ArgIndex{1}},  // 37
    {".BasicPublishAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule::ArgIndex{1}},  // 38
    {"AMQP.Basic.publish(", {"amqp"}, F::RabbitMQ, rule::ArgIndex{2}},  // 39
    {"basic_publish(", {"pika", "amqp"}, F::RabbitMQ, rule::Keyed{{"routing_key", "queue"}}},  // 40
    {".send_message(", {"boto3", "botocore"}, F::Sqs, rule::Keyed{{"queueurl", "queuename"}}},  // 41
    {"SendMessageCommand(", {"@aws-sdk/client-sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 42
    {".SendMessageAsync(", {"amazon.sqs", "awssdk"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 43
    {".sendMessage(", {"aws-sdk", "awssdk.services.sqs", "amazonaws.services.sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 44
    {".publish(", {"boto3", "aws-sdk", "amazon.simplenotification", "awssdk.services.sns", "amazonaws.services.sns"}, F::Sns, rule::Keyed{{"topicarn"}}},  // 45
    {"PublishCommand(", {"@aws-sdk/client-sns"}, F::Sns, rule::Keyed{{"topicarn"}}},  // 46
    {".topic(", {"@google-cloud/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 47
    {".topic_path(", {"google.cloud"}, F::PubSub, rule::ArgIndex{1}},  // 48
    {"CreateSender(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 49
    {".createSender(", {"@azure/service-bus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 50
    {"get_queue_sender(", {"azure.servicebus"}, F::AzureServiceBus, rule::KeyedOrArg{{"queue_name"}}},  // 51
    {"get_topic_sender(", {"azure.servicebus"}, F::AzureServiceBus, rule::KeyedOrArg{{"topic_name"}}},  // 52
    {".Publish(", {"github.com/streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule::ArgIndexOr{1, 0}},  // 53
    {".PublishWithContext(", {"github.com/streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule::ArgIndexOr{2, 1}},  // 54
    {".PublishWithDeferredConfirm(", {"amqp091-go"}, F::RabbitMQ, rule::ArgIndexOr{1, 0}},  // 55
    {".PublishWithDeferredConfirmWithContext(", {"amqp091-go"}, F::RabbitMQ, rule::ArgIndexOr{2, 1}},  // 56
    {".Publish(", {"aws-sdk-go/service/sns", "aws-sdk-go-v2/service/sns"}, F::Sns, rule::Keyed{{"topicarn"}}},  // 57
    {".SendMessage(", {"aws-sdk-go/service/sqs", "aws-sdk-go-v2/service/sqs"}, F::Sqs, rule::Keyed{{"queueurl"}}},  // 58
    {".Topic(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 59
    {".Publisher(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 60
    {".NewSender(", {"azservicebus"}, F::AzureServiceBus, rule::ArgLiteral{}},  // 61
    {".LPush(", {"go-redis"}, F::RedisList, rule::ArgIndex{1}},  // 62
    {".RPush(", {"go-redis"}, F::RedisList, rule::ArgIndex{1}},  // 63
    {"kafka.Writer{", {"kafka-go", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 64
    {"kafka.WriterConfig{", {"kafka-go", "segmentio"}, F::Kafka, rule::Keyed{{"topic"}}},  // 65
    {".sender()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule::Chain{{"queuename", "topicname"}}},  // 66
    {"Template.publish(", {"cloud.spring.pubsub", "cloud.gcp.pubsub"}, F::PubSub, rule::ArgLiteral{}},  // 67
    {".leftPush(", {"springframework.data.redis"}, F::RedisList, rule::ArgLiteral{}},  // 68
    {".rightPush(", {"springframework.data.redis"}, F::RedisList, rule::ArgLiteral{}},  // 69
    {"SendMessageRequest.builder()", {"awssdk.services.sqs"}, F::Sqs, rule::Chain{{"queueurl"}}},  // 70
    {"PublishRequest.builder()", {"awssdk.services.sns"}, F::Sns, rule::Chain{{"topicarn"}}},  // 71
    {".PublishAsync", {"nats.client", "nats.net"}, F::Nats, rule::ArgLiteral{}},  // 72
    {"MqttApplicationMessageBuilder()", {"mqttnet"}, F::Mqtt, rule::Chain{{"withtopic"}}},  // 73
    {"TopicName.FromProjectTopic(", {"google.cloud.pubsub"}, F::PubSub, rule::ArgIndex{1}},  // 74
    {"BackgroundJob.enqueue", {"org.jobrunr"}, F::JobRunr, rule::LambdaCallee{}},  // 75
    {"BackgroundJob.schedule", {"org.jobrunr"}, F::JobRunr, rule::LambdaCallee{}},  // 76
    {"Scheduler.enqueue", {"org.jobrunr"}, F::JobRunr, rule::LambdaCallee{}},  // 77
    {">enqueue(", {"org.jobrunr"}, F::JobRunr, rule::LambdaCallee{}},  // 78
    {">schedule(", {"org.jobrunr"}, F::JobRunr, rule::LambdaCallee{}},  // 79
    {".Enqueue", {"hangfire"}, F::Hangfire, rule::LambdaCallee{}},  // 80
    {".Schedule", {"hangfire"}, F::Hangfire, rule::LambdaCallee{}},  // 81
    {".ContinueJobWith", {"hangfire"}, F::Hangfire, rule::LambdaCallee{}},  // 82
    {"asynq.NewTask(", {"github.com/hibiken/asynq"}, F::Asynq, rule::ArgLiteral{}},  // 83
    {".publish(", {"redis"}, F::RedisPubSub, rule::ArgLiteral{}},  // 84
    {".publish(", {"mqtt", "paho"}, F::Mqtt, rule::ArgLiteral{}},  // 85
    {".Publish(", {"paho.mqtt"}, F::Mqtt, rule::ArgLiteral{}},  // 86
    {"Template.convertAndSend(", {"springframework.jms"}, F::Jms, rule::ArgLiteral{}},  // 87
};

// Calls that declare a queue, held apart from consuming and producing calls. The numbers after the
// rows restart at 0 in each table, so they are not places: row 0 here has place 89 + 88 = 177.
constexpr PatternRow kDeclarationRows[] = {
    {"queue_declare(", {"pika", "amqp"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 0
    {".QueueDeclare(", {"rabbitmq.client", "github.com/streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 1
    {".QueueDeclareAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule::KeyedOrArg{{"queue"}}},  // 2
};

// Comes to 89 + 88 + 3 = 180. It follows the tables by itself, so a new row needs no change here,
// but a row added to an earlier table moves the places of all rows after it.
constexpr std::size_t kRows = std::size(kConsumerRows) + std::size(kProducerRows) + std::size(kDeclarationRows);

// Maps a place in the joined order to its row: place 5 is consumer row 5, place 89 is producer row
// 0 and place 179 is the last declaration row. The place must be below kRows, as the last table is
// indexed without a check. During constant evaluation an index out of range fails the build.
constexpr const PatternRow& row_at(std::size_t i) {
  if (i < std::size(kConsumerRows)) return kConsumerRows[i];
  // Makes the index relative to the producer table; the last return takes off the producer count
  // in the same way.
  i -= std::size(kConsumerRows);
  if (i < std::size(kProducerRows)) return kProducerRows[i];
  return kDeclarationRows[i - std::size(kProducerRows)];
}

// Counts gates with repeats, so a text such as nats adds one for each row that lists it. The sum
// has to be known while compiling because it sizes the arrays in Keys.
constexpr std::size_t count_gate_refs() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kRows; ++i) n += row_at(i).gates.size();
  return n;
}
constexpr std::size_t kGateRefs = count_gate_refs();

// The result of make_keys. Its arrays have the largest size that could be needed, since the number
// of distinct texts is not known until the walk is done; the two counts tell how much of needles
// and gates is filled.
struct Keys {
  // One entry per row, at the index that row_at uses for it.
  std::array<table_keys::RowKeys, kRows> rows{};
  // The gate lists of all rows laid end to end. A row owns the half-open range from gates_from to
  // gates_to, and the values are places in the list of distinct gates.
  std::array<std::uint16_t, kGateRefs> gate_keys{};
  // There cannot be more distinct needles than rows. Entries past needle_count keep their zero
  // value, which looks like a reference to row 0, so readers must stop at the count.
  std::array<table_keys::TextAt, kRows> needles{};
  // Bounded by the number of gate references in the same way, and valid up to gate_count.
  std::array<table_keys::TextAt, kGateRefs> gates{};
  std::size_t needle_count = 0, gate_count = 0;
};

// Each text's place is where it first appears, looked for among the ones
// before it: a few hundred rows, so the compiler's cost is small.
constexpr Keys make_keys() {
  // A TextAt stores where a text stands and not the text, so the comparison needs these two
  // lookups to get back to it.
  const auto needle_of = [](const table_keys::TextAt& at) { return row_at(at.row).needle(); };
  const auto gate_of = [](const table_keys::TextAt& at) { return row_at(at.row).gates[at.gate]; };
  Keys k;
  // Next free slot in gate_keys. It runs on across rows, which is what puts the lists end to end.
  std::size_t refs = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    const PatternRow& r = row_at(i);
    // The gate index has no meaning for a needle and is left at 0.
    const table_keys::TextAt needle{static_cast<std::uint16_t>(i), 0};
    // Rows with the same needle get the same place: consumer rows 85 and 87 both hold
    // ".subscribe(" and share one. The first of them is the one recorded in needles.
    k.rows[i].needle = static_cast<std::uint16_t>(first_place(k.needles, k.needle_count, needle, needle_of));
    // The start is taken before the gates are added and the end after them. The first row with
    // gates, consumer row 3, has two and gets 0 to 2; row 4 has none and gets 2 to 2, an empty
    // range.
    k.rows[i].gates_from = static_cast<std::uint16_t>(refs);
    for (std::size_t g = 0; g < r.gates.size(); ++g) {
      // The narrowing to 8 bits holds while a row has at most 256 gates; the longest list now has
      // five. Row places and gate places are kept in 16 bits.
      const table_keys::TextAt gate{static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(g)};
      // Repeated gates lead to one place. The consumer rows 10, 11 and 12 each list nats, so three
      // slots in gate_keys hold the same number, 2, after the two gates of row 3.
      k.gate_keys[refs++] = static_cast<std::uint16_t>(first_place(k.gates, k.gate_count, gate, gate_of));
    }
    k.rows[i].gates_to = static_cast<std::uint16_t>(refs);
  }
  return k;
}
// Being constexpr, this is worked out by the compiler and held as constant data, so no start-up
// code or initialisation order is involved.
constexpr Keys kKeys = make_keys();

}  // namespace

// This and the two functions below use the enum value as an index without a check, so the value
// must be one that has a row in kFrameworks.
std::string_view framework_name(QueueFramework f) { return kFrameworks[static_cast<std::size_t>(f)].name; }
std::string_view framework_family(QueueFramework f) { return kFrameworks[static_cast<std::size_t>(f)].family; }
bool is_broker(QueueFramework f) { return kFrameworks[static_cast<std::size_t>(f)].broker; }

// The three spans point at static arrays and stay valid for the whole run. Use the rows by
// reference if their place is needed later, because place_of goes by address.
std::span<const PatternRow> consumer_rows() { return kConsumerRows; }
std::span<const PatternRow> producer_rows() { return kProducerRows; }
std::span<const PatternRow> declaration_rows() { return kDeclarationRows; }

namespace table_keys {

// Undoes place_of for a row of the tables. The npos that place_of can return is not a valid
// argument and must be tested for first.
const PatternRow& row(std::size_t place) { return row_at(place); }

// Finds a row by its address and not by its content, so a copy of a row gives npos even when all
// its fields are equal. Producer row 5 lies in the second table and gives 89 + 5 = 94.
std::size_t place_of(const PatternRow& r) {
  // The row may lie in another array than the one tested, and the built-in < on such pointers has
  // no specified result. std::less gives a total order over pointers, which makes the range test
  // meaningful.
  const std::less<const PatternRow*> before;
  std::size_t offset = 0;
  // The tables must be visited in the order that row_at uses, or the offsets would not agree with
  // the places stored in the keys.
  for (std::span<const PatternRow> table : {consumer_rows(), producer_rows(), declaration_rows()}) {
    // The pointer difference is taken just after the address is known to lie within this table, as
    // subtracting pointers into different arrays is undefined.
    if (!before(&r, table.data()) && before(&r, table.data() + table.size()))
      return offset + static_cast<std::size_t>(&r - table.data());
    offset += table.size();
  }
  return npos;
}

// Covers all 180 rows, so it can be indexed by a place from place_of.
std::span<const RowKeys> row_keys() { return kKeys.rows; }
std::span<const std::uint16_t> gate_keys() { return kKeys.gate_keys; }
// Cut to the filled part of the array. A needle number from row_keys indexes this span, and the
// entry leads through row(at.row) to the text.
std::span<const TextAt> needles() { return {kKeys.needles.data(), kKeys.needle_count}; }
// Cut in the same way. The values in gate_keys index this span, and both the row and the gate
// number of an entry are needed to reach its text.
std::span<const TextAt> gates() { return {kKeys.gates.data(), kKeys.gate_count}; }

}  // namespace table_keys

// Tells where the handler stands for a consumer needle. The texts are compared whole and with
// case, so they must be spelled as in kConsumerRows, opening bracket included or left out as
// there; a needle changed in the table and not here would lose its callbacks without any error.
// Argument indexes count from 0.
std::optional<CallbackRule> callback_rule_for(std::string_view needle) {
  using namespace callback_rule;
  // The handler is given later, as in consumer.run({ eachMessage: onOrder }), and not in the
  // subscribe call.
  if (needle == "consumer.subscribe") return RunKey{{"eachMessage", "eachBatch"}};
  // These calls take the queue, subject or pattern first and the handler second, as in
  // channel.consume("orders", onOrder).
  if (needle == "channel.consume" || needle == "new Worker(" || needle == "nc.Subscribe" || needle == ".HandleFunc(" ||
      needle == ".Handle(")
    return ArgAt{1};
  // An options object may carry the handler under callback; otherwise the second argument is
  // taken.
  if (needle == "nc.subscribe") return KeyOrArgAt{1, {"callback"}};
  // The queue group stands between the subject and the handler, which moves the handler to index
  // 2.
  if (needle == "nc.QueueSubscribe") return ArgAt{2};
  // Python callers often name the argument, as in basic_consume(queue="orders",
  // on_message_callback=on_order), so the key is looked up before the position.
  if (needle == "basic_consume(") return KeyOrArgAt{1, {"on_message_callback"}};
  // Other needles have no handler rule. That covers rows such as "@celery.task", where the marked
  // function is itself the consumer, and polling calls such as ".blpop(", which take no handler.
  return std::nullopt;
}

}  // namespace vesk_code_extractors::queues
