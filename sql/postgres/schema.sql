-- Kestrol data base, PostgreSQL.
--
-- Every INSERT statement of the programs names its columns: the column
-- order binds nothing, and a column added to a table breaks no statement.
-- Column names are unquoted, so PostgreSQL keeps them in lower case and the
-- programs find "descE" or "CLI" whatever case they name them in.
-- Counters: contract.numcnt and messages.nummsg come from the sequences
-- contract_numcnt_seq and messages_nummsg_seq. No foreign keys: several
-- writes come before the rows they point at.

SET client_min_messages = warning;

-- Agents' session reports, taken and deleted by the engine.
CREATE TABLE detected (
  lastupd   timestamptz NOT NULL DEFAULT now(),
  termnum   integer NOT NULL,
  port      bigint NOT NULL DEFAULT 0,
  etat      integer NOT NULL DEFAULT 0,
  mesure    integer NOT NULL DEFAULT 0,
  uniqid    text,
  uname     text,
  ptype     text,
  nptid     text,
  ipnum     text,
  CLI       text,
  carout    numeric(20,0) NOT NULL DEFAULT 0,
  carin     numeric(20,0) NOT NULL DEFAULT 0,
  -- The accounting record's instant and its session's start (application
  -- clock, seconds since the epoch; 0 unknown): a stop is charged up to it.
  evtime    bigint NOT NULL DEFAULT 0,
  sessstart bigint NOT NULL DEFAULT 0
);
CREATE INDEX detected_termnum ON detected (termnum);
-- Each statement that adds reports notifies the channel detected at its
-- commit, when its rows become visible: the engine waits on it between idle
-- passes, and adds the function and the trigger to a data base made without
-- them.
CREATE OR REPLACE FUNCTION detected_notify() RETURNS trigger LANGUAGE plpgsql
  AS 'BEGIN PERFORM pg_notify(''detected'', ''''); RETURN NULL; END';
CREATE TRIGGER detected_notify AFTER INSERT ON detected FOR EACH STATEMENT EXECUTE PROCEDURE detected_notify();

-- Controlled sessions; prodname holds the user kind until the first update
-- names the product the session is charged to.
CREATE TABLE useronline (
  termnum    integer NOT NULL,
  port       bigint NOT NULL DEFAULT 0,
  prodname   text,
  billedto   text,
  uname      text,
  framedprot text,
  termname   text,
  ptype      text,
  ipnum      text,
  carin      numeric(20,0) NOT NULL DEFAULT 0,
  carout     numeric(20,0) NOT NULL DEFAULT 0,
  start      timestamptz,
  CLI        text,
  uniqid     text,
  state      integer NOT NULL DEFAULT 0,
  -- How far the engine has charged the session (application clock, seconds
  -- since the epoch) and the byte counts its charges reached: what the next
  -- run of the engine continues from when this one ends without its counts.
  cntupto    bigint NOT NULL DEFAULT 0,
  basein     numeric(20,0) NOT NULL DEFAULT 0,
  baseout    numeric(20,0) NOT NULL DEFAULT 0
);
CREATE INDEX useronlinendx ON useronline (termnum,port,uniqid);
-- The engine updates and ends a session's row by terminal and session id.
CREATE INDEX useronline_session ON useronline (termnum,uniqid);

-- Terminals on line and their user counts (online is NULL until counted).
CREATE TABLE termonline (
  termnum   integer NOT NULL,
  since     timestamptz,
  termname  text NOT NULL,
  hunt      text,
  mxlines   integer NOT NULL DEFAULT 1,
  online    integer
);
CREATE INDEX termonline_termnum ON termonline (termnum);
CREATE UNIQUE INDEX termonline_key ON termonline (termnum);
CREATE INDEX termonline_termname ON termonline (termname);

-- Messages between the processes.
CREATE TABLE acttable (
  msgnum    bigserial PRIMARY KEY,
  lastupd   timestamptz NOT NULL DEFAULT now(),
  origin    integer NOT NULL DEFAULT 0,
  destin    integer NOT NULL DEFAULT 0,
  action    integer NOT NULL DEFAULT 0,
  msg       text
);
CREATE INDEX acttable_destin ON acttable (destin,lastupd,msgnum);

-- Notices waiting for the engine to hand them on as mail requests.
CREATE TABLE messages (
  nummsg    bigserial PRIMARY KEY,
  info      text
);

-- Subscribers.
CREATE TABLE userreg (
  userid      text PRIMARY KEY,
  billedto    text NOT NULL DEFAULT '',
  email       text,
  langusr     text,
  maxuser     integer NOT NULL DEFAULT 1,
  accdeny     integer NOT NULL DEFAULT 0,
  username    text,
  subscribe   timestamptz,
  datestart   timestamptz,
  dateupdate  timestamptz,
  clearpass   text,
  pass        text,
  fixip       text,
  maskip      text,
  calledstationid  text,
  callingstationid text
);
CREATE INDEX userreg_billedto ON userreg (billedto);

-- Payers: invoicing and renewal settings, stock, the three contracts.
CREATE TABLE userbill (
  userid      text PRIMARY KEY,
  invby       text NOT NULL DEFAULT ' Y ',
  repprod     text,
  revend      text NOT NULL DEFAULT '',
  repact      text NOT NULL DEFAULT 'Date',
  repauth     text,
  repaut      text NOT NULL DEFAULT 'yes',
  repdend     date,
  maxsimul    integer NOT NULL DEFAULT 0,
  repper      text NOT NULL DEFAULT '3',
  repgrace    integer NOT NULL DEFAULT 0,
  repadv      integer NOT NULL DEFAULT 2,
  repdisc     double precision NOT NULL DEFAULT 0,
  datepromo   date,
  linkto      text NOT NULL DEFAULT '',
  usertaxe    integer NOT NULL DEFAULT 0,
  provtaxe    text NOT NULL DEFAULT '',
  utaxe1      double precision NOT NULL DEFAULT 0,
  utaxe2      double precision NOT NULL DEFAULT 0,
  utaxe3      double precision NOT NULL DEFAULT 0,
  cptstock    numeric(20,0) NOT NULL DEFAULT 0,
  byteinstock double precision NOT NULL DEFAULT 0,
  byteoutstock double precision NOT NULL DEFAULT 0,
  curinvseq   bigint NOT NULL DEFAULT 0,
  nexinvseq   bigint NOT NULL DEFAULT 0,
  repinvseq   bigint NOT NULL DEFAULT 0
);

-- The invoice query of one user.
CREATE VIEW facture AS
  SELECT userreg.userid, email, invby, langusr, repprod, revend, repact, maxsimul, repper,
         repgrace, repadv, repdisc, usertaxe, utaxe1, utaxe2, utaxe3, curinvseq, nexinvseq,
         repinvseq
    FROM userreg JOIN userbill ON userreg.userid = userbill.userid;

CREATE TABLE taxes (
  province  text PRIMARY KEY,
  taxe1     double precision NOT NULL DEFAULT 0,
  taxe2     double precision NOT NULL DEFAULT 0,
  taxe3     double precision NOT NULL DEFAULT 0
);

-- Contracts, each also an invoice.
CREATE TABLE contract (
  numcnt     bigserial PRIMARY KEY,
  datestart  date,
  datestop   date,
  product    text,
  okpaid     text NOT NULL DEFAULT 'N',
  billedto   text,
  act        text,
  grace      integer NOT NULL DEFAULT 0,
  canceled   text NOT NULL DEFAULT 'N',
  paid       date,
  invoicenum text,
  created    timestamptz DEFAULT now(),
  revend     text,
  status     char(1),
  toinvoice  char(1),
  cdren      integer,
  amount     numeric(12,2),
  paymode    text,
  payref     text,
  paidby     text,
  note       text,
  updated    timestamptz
);
-- Numbers below 1000 are kept for rows made by hand (the demo data).
ALTER SEQUENCE contract_numcnt_seq RESTART WITH 1000;
CREATE INDEX contractndx ON contract (numcnt,billedto,product,revend,okpaid,invoicenum);

-- Invoice lines; numcnt 0 waits for the payer's next contract.
CREATE TABLE invoiced (
  numcnt     bigint NOT NULL DEFAULT 0,
  product    text,
  userid     text,
  printed    integer NOT NULL DEFAULT 0,
  startt     date,
  endt       date,
  quantity   double precision NOT NULL DEFAULT 0,
  unitprice  double precision NOT NULL DEFAULT 0,
  amount     numeric(12,2) NOT NULL DEFAULT 0,
  taxe1      double precision NOT NULL DEFAULT 0,
  taxe2      double precision NOT NULL DEFAULT 0,
  taxe3      double precision NOT NULL DEFAULT 0,
  discount   double precision NOT NULL DEFAULT 0,
  remark     text,
  kind       integer NOT NULL DEFAULT 1,
  invref     text
);
CREATE INDEX invoicedndx ON invoiced (numcnt,userid);

CREATE TABLE promotion (
  promotion  text NOT NULL,
  ordre      integer NOT NULL DEFAULT 0,
  product    text,
  prix       double precision NOT NULL DEFAULT 0,
  datefin    date
);
CREATE INDEX promotion_name ON promotion (promotion,ordre);

-- Resellers' discounts (type '0': by product type).
CREATE TABLE disc_comm (
  type       text NOT NULL DEFAULT '0',
  NAME       text NOT NULL,
  prodtype   char(1),
  pourcent   double precision NOT NULL DEFAULT 0
);

-- Products billed to a payer besides the contract's own.
CREATE TABLE otherprod (
  userid     text NOT NULL,
  otherprod  text NOT NULL,
  qop        double precision NOT NULL DEFAULT 1,
  dop        double precision NOT NULL DEFAULT 0
);
CREATE INDEX otherprod_userid ON otherprod (userid);

-- Counters of the contracts.
CREATE TABLE cptinfo (
  numcnt      bigint NOT NULL,
  ordernum    integer NOT NULL,
  cptname     text NOT NULL,
  presetvalue bigint NOT NULL DEFAULT 0,
  available   bigint NOT NULL DEFAULT 0,
  last        date,
  maxsession  bigint NOT NULL DEFAULT 0,
  cpttype     text,
  maxband     bigint NOT NULL DEFAULT 0,
  setcarin    bigint NOT NULL DEFAULT 0,
  setcarout   bigint NOT NULL DEFAULT 0,
  availcarin  double precision NOT NULL DEFAULT 0,
  availcarout double precision NOT NULL DEFAULT 0,
  hunt        text,
  mxtcario    numeric(20,0) NOT NULL DEFAULT 0,
  tcario      numeric(20,0) NOT NULL DEFAULT 0,
  band_coef   double precision
);
CREATE INDEX cptinfndx ON cptinfo (numcnt);
-- A contract holds each of its counters once (the programs add it to an
-- older data base).
CREATE UNIQUE INDEX cptinfo_key ON cptinfo (numcnt,ordernum);

-- One row per charged period.
CREATE TABLE transaclog (
  trtype      integer NOT NULL DEFAULT 0,
  itemname    text,
  start       timestamptz,
  stop        timestamptz,
  billeduser  text,
  username    text,
  termname    text,
  coef        double precision NOT NULL DEFAULT 1,
  duration    interval,
  creditleft  interval,
  bytesin     double precision NOT NULL DEFAULT 0,
  bytesout    double precision NOT NULL DEFAULT 0,
  leftin      double precision NOT NULL DEFAULT 0,
  leftout     double precision NOT NULL DEFAULT 0,
  numcnt      bigint NOT NULL DEFAULT 0,
  port        bigint NOT NULL DEFAULT 0,
  ipnum       text,
  CLI         text,
  mesure      integer NOT NULL DEFAULT 0
);
CREATE INDEX transaclogndx ON transaclog (billeduser,start);

-- Catalogue.
CREATE TABLE prices (
  prodname    text PRIMARY KEY,
  params      text,
  cost        double precision NOT NULL DEFAULT 0,
  taxeprod    char(1),
  taxe1       double precision NOT NULL DEFAULT 0,
  taxe2       double precision NOT NULL DEFAULT 0,
  taxe3       double precision NOT NULL DEFAULT 0,
  descE       text,
  descF       text,
  prtype      char(1),
  unit        char(1),
  costbytein  double precision NOT NULL DEFAULT 0,
  costbyteout double precision NOT NULL DEFAULT 0
);

CREATE TABLE products (
  prodname    text PRIMARY KEY,
  definition  text,
  prodtype    char(1),
  minfee      integer NOT NULL DEFAULT 0,
  prodper     integer NOT NULL DEFAULT 1,
  cpnts1 text, cpnts2 text, cpnts3 text, cpnts4 text, cpnts5 text,
  cpnts6 text, cpnts7 text, cpnts8 text, cpnts9 text, cpnts10 text
);

CREATE TABLE counters (
  cptname     text PRIMARY KEY,
  cptper      text NOT NULL DEFAULT 'M',
  allowed     bigint NOT NULL DEFAULT 0,
  maxsession  bigint NOT NULL DEFAULT 0,
  maxbytes    bigint NOT NULL DEFAULT 0,
  bytesin     bigint NOT NULL DEFAULT 0,
  bytesout    bigint NOT NULL DEFAULT 0,
  band_coef   double precision,
  hunt        text NOT NULL DEFAULT '',
  bytestot    bigint NOT NULL DEFAULT 0
);

CREATE TABLE timeframes (
  cptname     text NOT NULL,
  timestart   time NOT NULL,
  timeend     time NOT NULL,
  coef        double precision NOT NULL DEFAULT 1
);
CREATE INDEX timeframes_cptname ON timeframes (cptname,timestart);

-- Web items of the contracts; rows without numcnt are a payer's templates.
CREATE TABLE web (
  prodname    text NOT NULL,
  definition  text,
  numcnt      bigint,
  billedto    text NOT NULL,
  home        text,
  space       double precision NOT NULL DEFAULT 0,
  maxout      double precision NOT NULL DEFAULT 0,
  stillavail  double precision NOT NULL DEFAULT 0,
  provision   char(1),
  siteweb     text,
  webpass     text,
  wtype       char(1),
  periode     char(1),
  last        date,
  webmod      text
);
CREATE INDEX web_numcnt ON web (numcnt,billedto);

CREATE TABLE packages (
  packname    text NOT NULL,
  prodname    text NOT NULL,
  ptype       text NOT NULL
);
CREATE INDEX packages_packname ON packages (packname);

-- VOIP calls being charged, and the billed calls.
CREATE TABLE voip (
  status        integer NOT NULL DEFAULT 0,
  start         timestamptz,
  stop          timestamptz,
  userid        text,
  callid        text NOT NULL,
  src_phone     text,
  dst_phone     text,
  dst_name      text,
  call_duration interval,
  call_cost     numeric(20,8) NOT NULL DEFAULT 0,
  call_mcost    numeric(20,8) NOT NULL DEFAULT 0,
  call_type     integer NOT NULL DEFAULT 0
);
CREATE INDEX voip_callid ON voip (callid);
CREATE INDEX voip_status ON voip (status);

CREATE TABLE logvoip (
  numcnt      bigint NOT NULL DEFAULT 0,
  userid      text,
  printed     integer NOT NULL DEFAULT 0,
  itemname    text,
  callid      text,
  src_phone   text,
  dst_phone   text,
  dst_name    text,
  logged      timestamptz DEFAULT now(),
  start       timestamptz,
  stop        timestamptz,
  duration    integer NOT NULL DEFAULT 0,
  mcost       double precision NOT NULL DEFAULT 0,
  amount      double precision NOT NULL DEFAULT 0,
  taxe1       double precision NOT NULL DEFAULT 0,
  taxe2       double precision NOT NULL DEFAULT 0,
  taxe3       double precision NOT NULL DEFAULT 0,
  state       integer NOT NULL DEFAULT 0
);
CREATE INDEX logvoip_numcnt ON logvoip (numcnt,userid);

-- Administrative tables.
CREATE TABLE info (
  invformat   text NOT NULL DEFAULT 'INV-%05ld',
  nbrchange   integer NOT NULL DEFAULT 0,
  nbrrestart  integer NOT NULL DEFAULT 0,
  restart     char(1) NOT NULL DEFAULT 'N'
);
INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('INV-%05ld',0,0,'N');

CREATE TABLE comments (
  userid      text,
  cdate       timestamptz,
  author      text,
  remark      text,
  kind        char(1)
);
CREATE INDEX comments_userid ON comments (userid);

CREATE TABLE stats (
  sample      timestamptz NOT NULL,
  online      integer NOT NULL DEFAULT 0,
  stopsmin    integer NOT NULL DEFAULT 0,
  updatesmin  integer NOT NULL DEFAULT 0,
  startsmin   integer NOT NULL DEFAULT 0,
  stopswait   integer NOT NULL DEFAULT 0,
  updateswait integer NOT NULL DEFAULT 0,
  startswait  integer NOT NULL DEFAULT 0,
  queuelen    integer NOT NULL DEFAULT 0
);
CREATE INDEX stats_sample ON stats (sample);

-- Disconnect requests per day, user and reason.
CREATE TABLE disconnect (
  day         integer NOT NULL,
  userid      text NOT NULL,
  nocnts      integer NOT NULL DEFAULT 0,
  nocpts      integer NOT NULL DEFAULT 0,
  notpaid     integer NOT NULL DEFAULT 0,
  notime      integer NOT NULL DEFAULT 0,
  mxid        integer NOT NULL DEFAULT 0,
  mxcnts      integer NOT NULL DEFAULT 0,
  contention  integer NOT NULL DEFAULT 0,
  manual      integer NOT NULL DEFAULT 0,
  mxsession   integer NOT NULL DEFAULT 0,
  mxbdw       integer NOT NULL DEFAULT 0,
  webnoleft   integer NOT NULL DEFAULT 0,
  termlost    integer NOT NULL DEFAULT 0,
  accdeny     integer NOT NULL DEFAULT 0,
  shouldbeout integer NOT NULL DEFAULT 0,
  mxsquatter  integer NOT NULL DEFAULT 0,
  unknown     integer NOT NULL DEFAULT 0,
  PRIMARY KEY (day,userid)
);
CREATE INDEX disconndx ON disconnect (userid,day);

-- Authentication events per user and code, purged after three hours.
CREATE TABLE authentication (
  date        timestamptz NOT NULL,
  userid      text NOT NULL,
  code        integer NOT NULL DEFAULT 0,
  authtext    text,
  number      integer NOT NULL DEFAULT 0
);
CREATE INDEX authentication_date ON authentication (date);
CREATE INDEX authentication_user ON authentication (userid,code);

CREATE TABLE radius (
  userid      text NOT NULL,
  termname    text,
  radinfo     text
);
CREATE INDEX radius_userid ON radius (userid);

CREATE TABLE prod_radius (
  prodname    text NOT NULL,
  radiusp     text
);

-- Terminal servers and hunt groups.
CREATE TABLE terminal (
  termname    text PRIMARY KEY,
  termtype    text NOT NULL DEFAULT 'manual',
  monitoring  integer NOT NULL DEFAULT 0,
  port        integer NOT NULL DEFAULT 23,
  mxlines     integer NOT NULL DEFAULT 1,
  missing     integer NOT NULL DEFAULT 300,
  probecode   text,
  snmpcode    text,
  hunt        text
);

CREATE TABLE huntgroup (
  huntgrp     text PRIMARY KEY,
  huntlines   integer NOT NULL DEFAULT 0,
  slack       integer NOT NULL DEFAULT 0
);
INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Default',100,0);
